// vesper-genmodel: writes a whisper.cpp (or Parakeet) model file with generated weights.
//
//   vesper-genmodel [--shape tiny|small|parakeet|parakeet-compact|parakeet-0.6b]
//                   [--behaviour text|silent|thanks|random] [--seed N]
//                   [--say "words of a sentence"] OUT.bin
#include "modelgen.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    using namespace vesper::modelgen;
    Spec spec;
    ParakeetSpec parakeet;
    bool isParakeet = false;
    std::string out;
    auto usage = [] {
        std::fprintf(
            stderr,
            "usage: vesper-genmodel [--shape tiny|small|parakeet|parakeet-compact|parakeet-0.6b] "
            "[--behaviour text|silent|thanks|random] [--seed N] [--say SENTENCE] OUT.bin\n");
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--shape" && hasValue) {
            const std::string shape = argv[++i];
            isParakeet = parseParakeetShape(shape, &parakeet.shape);
            if (!isParakeet && !parseShape(shape, &spec.shape))
                return usage();
        } else if (arg == "--behaviour" && hasValue) {
            if (!parseBehaviour(argv[++i], &spec.behaviour))
                return usage();
        } else if (arg == "--say" && hasValue) {
            spec.sentence = argv[++i];
        } else if (arg == "--seed" && hasValue) {
            spec.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (!arg.empty() && arg[0] != '-' && out.empty()) {
            out = arg;
        } else {
            return usage();
        }
    }
    if (out.empty())
        return usage();
    std::string error;
    parakeet.behaviour = spec.behaviour;
    parakeet.seed = spec.seed;
    parakeet.sentence = spec.sentence;
    if (!(isParakeet ? generateParakeetModel(parakeet, out, &error)
                     : generateModel(spec, out, &error))) {
        std::fprintf(stderr, "vesper-genmodel: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
