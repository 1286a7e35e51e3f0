// Writes the modules' table (src/cores/modules.h) as a function in the hosts'
// language, src/toolbox/private/warpmc_module_table.m, so that the functions
// and tests there read the modules' facts from the one place they are
// written (the build writes it again and a test checks that the two agree):
//   t = warpmc_module_table();  t.mcsums_full.inputs, .outputs (names in
//   order), .summed (the outputs that are sums over the curves), .curvedim
//   (the dimension along which the others hold one entry per curve).
// Usage: module_table_m OUTPUT_FILE
#include <cstdio>

#include "cores/modules.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "w");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(f,
                 "function t = warpmc_module_table()\n"
                 "%% The modules' inputs and outputs: for each module its number of inputs,\n"
                 "%% its outputs' names in order, which of them are sums over the curves, and\n"
                 "%% the dimension along which the others hold one entry per curve. Written\n"
                 "%% from the modules' table by tools/module_table_m.cpp; do not edit.\n"
                 "t = struct();\n");
    for (const warpmc::ModuleTable* m : warpmc::kModules) {
        std::fprintf(f, "t.%s = struct('inputs', %d, 'outputs', {{", m->name, m->inputs);
        for (int k = 0; k < m->output_count; ++k) std::fprintf(f, "%s'%s'", k ? ", " : "", m->outputs[k].name);
        std::fprintf(f, "}}, 'summed', [");
        int curvedim = 0;
        for (int k = 0, n = 0; k < m->output_count; ++k) {
            const warpmc::OutputSpec& o = m->outputs[k];
            if (o.kind == warpmc::OutputKind::SumOverCurves) std::fprintf(f, "%s%d", n++ ? " " : "", k + 1);
            else if (curvedim == 0) curvedim = o.rows == warpmc::Dim::N ? 1 : o.cols == warpmc::Dim::N ? 2 : 3;
        }
        std::fprintf(f, "], 'curvedim', %d);\n", curvedim);
    }
    std::fprintf(f, "end\n");
    return std::fclose(f) == 0 ? 0 : 1;
}
