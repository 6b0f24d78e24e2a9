// Runs a fuzz target without libFuzzer. With file arguments it replays those inputs (to
// reproduce a crash found by libFuzzer); without, it runs the target's own seeds, fixed edge
// inputs and a fixed-seed stream of pseudo-random inputs, so every run tries the same inputs.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// A target may define this to add hand-picked inputs.
std::vector<std::string> ZuboFuzzSeeds() __attribute__((weak));

namespace {

constexpr int kRandomInputs = 200000;
constexpr std::uint32_t kSeed = 0x5A30u;

// Values that sit on field boundaries: lengths and capacities, dashes, hex digits, UTF-8 and
// UTF-16 lead bytes, the answer lengths of the command set.
const std::uint8_t kEdgeBytes[] = {0,   1,   2,   3,   4,   5,   8,   9,   10,  11,  15,  16,
                                   30,  31,  32,  33,  34,  37,  '-', '0', '8', '9', 'A', 'F',
                                   'a', 'f', 'G', 54,  63,  64,  65,  127, 128, 191, 192, 202,
                                   216, 220, 223, 224, 239, 240, 244, 251, 254, 255};

std::uint64_t g_runs = 0;

// An exact-size heap copy, so that a read one byte past the input is caught by the sanitizers.
void Run(const std::string& input)
{
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[input.size() + (input.empty() ? 1 : 0)]);
    std::copy(input.begin(), input.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), input.size());
    ++g_runs;
}

std::uint8_t EdgeByte(std::mt19937& rng)
{
    return kEdgeBytes[rng() % std::size(kEdgeBytes)];
}

std::uint8_t AnyByte(std::mt19937& rng)
{
    return (rng() % 4 == 0) ? EdgeByte(rng) : static_cast<std::uint8_t>(rng());
}

void RunEdgeInputs(const std::vector<std::string>& seeds)
{
    Run(std::string());
    for (std::uint8_t b : kEdgeBytes)
        Run(std::string(1, static_cast<char>(b)));
    for (std::size_t len : {1u, 2u, 17u, 18u, 19u, 36u, 37u, 63u, 64u, 65u, 66u, 70u, 128u})
        for (char fill : {'\0', '\xFF', '-', '8'})
            Run(std::string(len, fill));
    // One boundary value at each position of an otherwise empty frame and its trailer.
    for (std::size_t pos = 0; pos < 68; ++pos) {
        for (std::uint8_t b : kEdgeBytes) {
            std::string frame(68, '\0');
            frame[pos] = static_cast<char>(b);
            Run(frame);
        }
    }
    // Every seed with one byte replaced by each boundary value, and cut at every length.
    for (const std::string& seed : seeds) {
        Run(seed);
        for (std::size_t pos = 0; pos < seed.size(); ++pos) {
            for (std::uint8_t b : kEdgeBytes) {
                std::string changed = seed;
                changed[pos] = static_cast<char>(b);
                Run(changed);
            }
            Run(seed.substr(0, pos));
        }
    }
}

void RunRandomInputs(const std::vector<std::string>& seeds)
{
    std::mt19937 rng(kSeed);
    for (int i = 0; i < kRandomInputs; ++i) {
        std::string input;
        if (!seeds.empty() && rng() % 4 == 0) {
            input = seeds[rng() % seeds.size()];
            const int changes = 1 + static_cast<int>(rng() % 4);
            for (int c = 0; c < changes && !input.empty(); ++c)
                input[rng() % input.size()] = static_cast<char>(AnyByte(rng));
        } else {
            const std::size_t len = (rng() % 5 < 2) ? 64 + rng() % 9 : rng() % 161;
            input.resize(len);
            for (char& ch : input)
                ch = static_cast<char>(AnyByte(rng));
        }
        Run(input);
    }
}

}  // namespace

// Every decoder allocates strings; recording deep allocation stacks would dominate the run.
extern "C" const char* __asan_default_options()
{
    return "malloc_context_size=2";
}

int main(int argc, char** argv)
{
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            std::ifstream file(argv[i], std::ios::binary);
            if (!file) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                return 2;
            }
            Run(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
        }
    } else {
        const std::vector<std::string> seeds = ZuboFuzzSeeds ? ZuboFuzzSeeds() : std::vector<std::string>{};
        RunEdgeInputs(seeds);
        RunRandomInputs(seeds);
    }
    std::printf("%llu inputs, no failure\n", static_cast<unsigned long long>(g_runs));
    return 0;
}
