// Runs a fuzz target without libFuzzer. With file or folder arguments it replays those inputs (to
// reproduce a crash found by libFuzzer); without, it runs the target's own seeds, fixed edge
// inputs and a fixed-seed stream of pseudo-random inputs, so every run tries the same inputs.
// "--corpus FOLDER" adds the files of a folder to the seeds.
//
// Every input has a budget of wall-clock time and memory, watched while it runs: a decoder whose
// cost grows with the square of its input, or that takes memory out of proportion, fails the
// run instead of passing slowly. The input is then saved to slow-input.bin for replaying.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// A target may define this to add hand-picked inputs.
std::vector<std::string> ZuboFuzzSeeds() __attribute__((weak));

namespace {

constexpr int kRandomInputs = 200000;
constexpr std::uint32_t kSeed = 0x5A30u;
// Seeds above this size are run whole, cut and lightly changed, not changed byte by byte: they are
// there to show costs that grow faster than the input.
constexpr std::size_t kMutateBytes = 4096;
constexpr int kLargeSeedVariants = 16;
// Generous for any linear decoder on a busy machine with sanitizers, and far below what a
// quadratic one needs for the large seeds.
constexpr long kDefaultBudgetMs = 10000;
constexpr long kDefaultMemoryMb = 2048;

// Values that sit on field boundaries: lengths and capacities, dashes, hex digits, UTF-8 and
// UTF-16 lead bytes, the answer lengths of the command set.
const std::uint8_t kEdgeBytes[] = {0,   1,   2,   3,   4,   5,   8,   9,   10,  11,  15,  16,  30,  31, 32, 33,
                                   34,  37,  '-', '0', '8', '9', 'A', 'F', 'a', 'f', 'G', 54,  63,  64, 65, 127,
                                   128, 191, 192, 202, 216, 220, 223, 224, 239, 240, 244, 251, 254, 255};

std::uint64_t g_runs = 0;

// The watchdog's view of the input being run.
long g_budgetMs = kDefaultBudgetMs;
long g_memoryMb = kDefaultMemoryMb;
std::atomic<std::int64_t> g_startedNs{0};  // 0: no input running
std::atomic<const std::string*> g_current{nullptr};

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long ResidentMb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

[[noreturn]] void FailInput(const char* what, long amount, long budget)
{
    const std::string* input = g_current.load();
    std::fprintf(stderr, "input of %zu bytes: %s %ld, budget %ld; saved to slow-input.bin\n",
                 input ? input->size() : std::size_t(0), what, amount, budget);
    if (input) {
        std::ofstream out("slow-input.bin", std::ios::binary);
        out.write(input->data(), std::streamsize(input->size()));
    }
    std::fflush(stderr);
    std::_Exit(3);
}

void Watch()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::int64_t started = g_startedNs.load();
        if (started == 0)
            continue;
        const long ms = long((NowNs() - started) / 1000000);
        if (ms > g_budgetMs && g_startedNs.load() == started)
            FailInput("ran for ms", ms, g_budgetMs);
        const long mb = ResidentMb();
        if (mb > g_memoryMb)
            FailInput("holds MB", mb, g_memoryMb);
    }
}

// An exact-size heap copy, so that a read one byte past the input is caught by the sanitizers.
void Run(const std::string& input)
{
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[input.size() + (input.empty() ? 1 : 0)]);
    std::copy(input.begin(), input.end(), copy.get());
    g_current.store(&input);
    g_startedNs.store(NowNs());
    LLVMFuzzerTestOneInput(copy.get(), input.size());
    const long ms = long((NowNs() - g_startedNs.exchange(0)) / 1000000);
    if (ms > g_budgetMs)
        FailInput("ran for ms", ms, g_budgetMs);
    g_current.store(nullptr);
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

void Mutate(std::string& input, std::mt19937& rng)
{
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int c = 0; c < changes && !input.empty(); ++c)
        input[rng() % input.size()] = static_cast<char>(AnyByte(rng));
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
    // Every small seed with one byte replaced by each boundary value, and cut at every length;
    // large seeds whole, cut at a few places and changed at random a few times.
    std::mt19937 rng(kSeed ^ 0xB16u);
    for (const std::string& seed : seeds) {
        Run(seed);
        if (seed.size() > kMutateBytes) {
            for (int i = 1; i < 8; ++i)
                Run(seed.substr(0, seed.size() * std::size_t(i) / 8));
            for (int i = 0; i < kLargeSeedVariants; ++i) {
                std::string changed = seed;
                Mutate(changed, rng);
                Run(changed);
            }
            continue;
        }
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
    std::vector<const std::string*> small;
    for (const std::string& s : seeds)
        if (s.size() <= kMutateBytes)
            small.push_back(&s);
    std::mt19937 rng(kSeed);
    for (int i = 0; i < kRandomInputs; ++i) {
        std::string input;
        if (!small.empty() && rng() % 4 == 0) {
            input = *small[rng() % small.size()];
            Mutate(input, rng);
        } else {
            const std::size_t len = (rng() % 5 < 2) ? 64 + rng() % 9 : rng() % 161;
            input.resize(len);
            for (char& ch : input)
                ch = static_cast<char>(AnyByte(rng));
        }
        Run(input);
    }
}

bool ReadFile(const std::filesystem::path& path, std::string* out)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    out->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

// The files named, a folder standing for the files in it (in name order, for the same run each
// time).
bool CollectFiles(const std::string& name, std::vector<std::string>* inputs)
{
    std::error_code ec;
    std::vector<std::filesystem::path> paths;
    if (std::filesystem::is_directory(name, ec)) {
        for (const auto& entry : std::filesystem::directory_iterator(name, ec))
            if (entry.is_regular_file(ec))
                paths.push_back(entry.path());
        std::sort(paths.begin(), paths.end());
    } else {
        paths.push_back(name);
    }
    for (const auto& p : paths) {
        std::string data;
        if (!ReadFile(p, &data)) {
            std::fprintf(stderr, "cannot read %s\n", p.c_str());
            return false;
        }
        inputs->push_back(std::move(data));
    }
    return true;
}

}  // namespace

// Every decoder allocates strings; recording deep allocation stacks would dominate the run.
extern "C" const char* __asan_default_options()
{
    return "malloc_context_size=2";
}

int main(int argc, char** argv)
{
    std::vector<std::string> corpus;
    std::vector<std::string> replay;
    bool replaying = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--corpus" && i + 1 < argc) {
            if (!CollectFiles(argv[++i], &corpus))
                return 2;
        } else if (arg.rfind("--budget-ms=", 0) == 0) {
            g_budgetMs = std::atol(arg.c_str() + 12);
        } else if (arg.rfind("--memory-mb=", 0) == 0) {
            g_memoryMb = std::atol(arg.c_str() + 12);
        } else {
            replaying = true;
            if (!CollectFiles(arg, &replay))
                return 2;
        }
    }
    std::thread(Watch).detach();

    if (replaying) {
        for (const std::string& input : replay)
            Run(input);
    } else {
        std::vector<std::string> seeds = ZuboFuzzSeeds ? ZuboFuzzSeeds() : std::vector<std::string>{};
        seeds.insert(seeds.end(), corpus.begin(), corpus.end());
        RunEdgeInputs(seeds);
        RunRandomInputs(seeds);
    }
    std::printf("%llu inputs, no failure\n", static_cast<unsigned long long>(g_runs));
    return 0;
}
