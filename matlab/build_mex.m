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
%    OUTDIR/mcsums_split.m                               the split helper
%    OUTDIR/warpmc_*.m, OUTDIR/private/*.m               the functions of the
%                                                       fit and their helpers
%  Then addpath(OUTDIR) and call the modules as usual. Move the whole folder,
%  never an entry without its private folder.
%
%  Each module is its gateway src/gateways/NAME.cpp, the host layer
%  src/host/*.cpp (with the exported mexFunction) and the host-free library:
%  src/io, src/numerics, src/engine, src/engine/kernels and src/cores (every
%  .cpp file in them); include path src. Flags: C++17 and -ffp-contract=off, so that no multiply and add are
%  fused (the results depend on it), no -ffast-math, optimised (-O3, NDEBUG).
%  The gateways use mxGetPr, that is the separate complex API: -R2017b. The
%  engine's threads are std::thread (set WARPMC_NUM_THREADS to choose their
%  number); it does not use OpenMP.
%
%  Compilers (mex -setup C++): GCC 7 or later on Linux, Xcode's clang on
%  macOS, and on Windows MinGW-w64 (MATLAB's MinGW-w64 add-on). Microsoft
%  Visual C++ does not build the modules: the entry uses a GCC attribute.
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

engine = [cpp_files(fullfile(src, 'host')), cpp_files(fullfile(src, 'io')), ...
          cpp_files(fullfile(src, 'numerics')), cpp_files(fullfile(src, 'engine')), ...
          cpp_files(fullfile(src, 'engine', 'kernels')), cpp_files(fullfile(src, 'cores'))];
modules = {'mcsums_full', 'mcsums_base', 'mcpercurve'};
for k = 1:numel(modules)
  name = modules{k};
  sources = [{fullfile(src, 'gateways', [name '.cpp'])}, engine];
  fprintf('building %s\n', name);
  if is_octave()
    build_octave(name, src, private_dir, sources);
  else
    build_matlab(name, src, private_dir, sources);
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

function build_matlab(name, src, private_dir, sources)
cxxflags = '$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math';
ldflags = '$LDFLAGS';
if ~ispc
  cxxflags = [cxxflags ' -Wno-psabi -pthread -fvisibility=hidden'];
  ldflags = [ldflags ' -pthread'];
end
mex('-R2017b', ['-I' src], ...
    ['CXXFLAGS="' cxxflags '"'], 'CXXOPTIMFLAGS="-O3 -DNDEBUG"', ['LDFLAGS="' ldflags '"'], ...
    '-outdir', private_dir, '-output', name, sources{:});
end

function build_octave(name, src, private_dir, sources)
% mkoctfile takes its compiler flags from the environment.
saved = getenv('CXXFLAGS');
restore = onCleanup(@() setenv('CXXFLAGS', saved));
setenv('CXXFLAGS', '-std=c++17 -O3 -DNDEBUG -ffp-contract=off -fno-fast-math -Wno-psabi -pthread -fvisibility=hidden');
mkoctfile('--mex', ['-I' src], '-pthread', '-o', fullfile(private_dir, [name '.mex']), sources{:});
end

function files = cpp_files(folder, except)
listing = dir(fullfile(folder, '*.cpp'));
names = sort({listing.name});
if nargin > 1
  names = names(~strcmp(names, except));
end
files = cellfun(@(n) fullfile(folder, n), names, 'UniformOutput', false);
end

function tf = is_octave()
tf = exist('OCTAVE_VERSION', 'builtin') > 0;
end
