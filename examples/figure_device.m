function device = figure_device(figdir)
%FIGURE_DEVICE  Prepares the examples' figures: the print device, and FIGDIR.
%   DEVICE = FIGURE_DEVICE(FIGDIR) returns the device for PRINT that writes
%   PNG files without a display, and creates the folder FIGDIR if it is
%   missing.
device = '-dpng';
if exist('OCTAVE_VERSION', 'builtin')
    % gnuplot draws without a display (Octave's advice against it concerns
    % interactive windows, which are not used here).
    warning('off', 'Octave:gnuplot-graphics');
    warning('off', 'print:nogs');     % PNG through cairo needs no Ghostscript
    graphics_toolkit('gnuplot');
    device = '-dpngcairo';
end
if ~exist(figdir, 'dir')
    mkdir(figdir);
end
end
