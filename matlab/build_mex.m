function outdir = build_mex(outdir)
%BUILD_MEX  Build the warpmc modules with MATLAB's mex (in Octave: mkoctfile --mex).
%
%  build_mex           builds into build/matlab of the source tree
%  build_mex(OUTDIR)   builds into OUTDIR
%  OUTDIR = build_mex(...)  returns the folder
%
%  The folder gets the layout of the CMake build's mex folder:
%    OUTDIR/mcsums_full.m, mcsums_base.m, mcpercurve.m   the documented entries
%                                                       (help mcsums_full)
%    OUTDIR/private/NAME.<mexext>                        the compiled modules
%    OUTDIR/mcsums_split.m, warpmc_options.m             the helpers
%    OUTDIR/warpmc_*.m, OUTDIR/private/*.m               the functions of the
%                                                       fit and their helpers
%  Then addpath(OUTDIR) and call the modules as usual. Move the whole folder,
%  never an entry without its private folder.
%
%  Each module is its gateway src/gateways/NAME.cpp, the host layer
%  src/host/*.cpp (with the exported mexFunction) and the host-free library:
%  every .cpp file of the folders src/build.txt lists (src/io, src/numerics,
%  src/numerics/kernels, src/engine, src/engine/kernels and src/cores);
%  include path src. The
%  floating-point flags come from src/build.txt too (-ffp-contract=off
%  -fno-fast-math: no multiply and add are fused, the results depend on it),
%  with C++17 and its optimisation (-O3, NDEBUG) for every file. The gateways
%  use mxGetPr, that is the separate complex API: -R2017b. The engine's
%  threads are std::thread (set WARPMC_NUM_THREADS to choose their number);
%  it does not use OpenMP. -lut links MATLAB's libut, whose
%  utIsInterruptPending (undocumented) lets a call notice Ctrl-C; untested.
%
%  Compilers (mex -setup C++): GCC 7 or later on Linux, Xcode's clang on
%  macOS, and on Windows MinGW-w64 (MATLAB's MinGW-w64 add-on), which this
%  script passes the same flags except -pthread, -Wno-psabi and
%  -fvisibility=hidden. The compiler-specific attributes
%  sit behind macros (the entry is exported with __declspec on Windows), so
%  Microsoft Visual C++ may build the sources too, with /std:c++17 /fp:precise
%  in place of the GCC flags (this script does not set them); that is untested.
%
%  See also MEX, MCSUMS_FULL, MCSUMS_SPLIT.

root = fileparts(fileparts(mfilename('fullpath')));
src = fullfile(root, 'src');
if nargin < 1 || isempty(outdir)
  outdir = fullfile(root, 'build', 'matlab');
end
private_dir = fullfile(outdir, 'private');
if ~exist(private_dir, 'dir')
  mkdir(private_dir);
end

build = read_build(fullfile(src, 'build.txt'));
engine = {};
for d = [build.WARPMC_HOST_DIRS, build.WARPMC_LIBRARY_DIRS]
  engine = [engine, cpp_files(fullfile(src, d{1}))];
end
modules = build.WARPMC_MODULES;
for k = 1:numel(modules)
  name = modules{k};
  sources = [{fullfile(src, 'gateways', [name '.cpp'])}, engine];
  fprintf('building %s\n', name);
  if is_octave()
    build_octave(name, src, private_dir, sources, build);
  else
    build_matlab(name, src, private_dir, sources, build);
  end
  copyfile(fullfile(src, 'gateways', [name '.m']), outdir);
end
helpers = dir(fullfile(src, 'toolbox', '*.m'));
for k = 1:numel(helpers)
  copyfile(fullfile(src, 'toolbox', helpers(k).name), outdir);
end
helpers = dir(fullfile(src, 'toolbox', 'private', '*.m'));
for k = 1:numel(helpers)
  copyfile(fullfile(src, 'toolbox', 'private', helpers(k).name), private_dir);
end
fprintf('built into %s; addpath(''%s'') to use the modules\n', outdir, outdir);
end

function build_matlab(name, src, private_dir, sources, build)
cxxflags = ['$CXXFLAGS -std=c++17 ' strjoin(build.WARPMC_FP_FLAGS, ' ')];
ldflags = '$LDFLAGS';
if ~ispc
  cxxflags = [cxxflags ' -Wno-psabi -pthread -fvisibility=hidden'];
  ldflags = [ldflags ' -pthread'];
end
mex('-R2017b', ['-I' src], ...
    ['CXXFLAGS="' cxxflags '"'], ['CXXOPTIMFLAGS="' strjoin(build.WARPMC_OPT_FLAGS, ' ') '"'], ['LDFLAGS="' ldflags '"'], ...
    '-outdir', private_dir, '-output', name, sources{:}, '-lut');
end

function build_octave(name, src, private_dir, sources, build)
% mkoctfile takes its compiler flags from the environment.
saved = getenv('CXXFLAGS');
restore = onCleanup(@() setenv('CXXFLAGS', saved));
setenv('CXXFLAGS', strjoin([{'-std=c++17'}, build.WARPMC_OPT_FLAGS, build.WARPMC_FP_FLAGS, ...
                            {'-Wno-psabi', '-pthread', '-fvisibility=hidden'}], ' '));
mkoctfile('--mex', ['-I' src], '-pthread', '-o', fullfile(private_dir, [name '.mex']), sources{:});
end

function build = read_build(file)
% The NAME = value lines of src/build.txt, each value split at blanks.
build = struct();
text = fileread(file);
lines = strsplit(text, {'\r\n', '\n'});
for k = 1:numel(lines)
  tokens = regexp(lines{k}, '^([A-Z_]+)\s*=\s*(.*?)\s*$', 'tokens', 'once');
  if ~isempty(tokens)
    build.(tokens{1}) = strsplit(tokens{2}, ' ');
  end
end
end

function files = cpp_files(folder)
listing = dir(fullfile(folder, '*.cpp'));
names = sort({listing.name});
files = cellfun(@(n) fullfile(folder, n), names, 'UniformOutput', false);
end

function tf = is_octave()
tf = exist('OCTAVE_VERSION', 'builtin') > 0;
end
