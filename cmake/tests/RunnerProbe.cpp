// A GoogleTest program whose cases pass, fail, skip, crash or leave early
// as the environment tells them, for RunnerTest.sh.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool Set(const char* name, const char* value = nullptr)
{
    const char* v = std::getenv(name);
    return v && (!value || std::string(v) == value);
}

// An exit code set after the results are in, as a leak report sets it.
struct ExitAfterTheCases {
    ~ExitAfterTheCases()
    {
        if (Set("PROBE_EXIT_AFTER"))
            std::_Exit(23);
    }
} exitAfterTheCases;

TEST(Probe, Passes)
{
    std::puts("probe output");
    EXPECT_FALSE(Set("PROBE_BREAK")) << "broken on purpose";
}

TEST(Probe, Fails)
{
    EXPECT_EQ(1, 2) << "probe failure message";
}

TEST(Probe, Skips)
{
    GTEST_SKIP() << "probe skip";
}

TEST(Probe, Crashes)
{
    std::puts("probe before the crash");
    std::fflush(stdout);
    if (Set("PROBE_CRASH", "abort"))
        std::abort();
    if (Set("PROBE_CRASH", "exit0"))
        std::exit(0);
}

TEST(Probe, Later) {}

class ProbeSetUp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_FALSE(Set("PROBE_SETUP_FAILS")) << "the probe's server did not start"; }
};

TEST_F(ProbeSetUp, Runs) {}

class ProbeParam : public ::testing::TestWithParam<int> {};

TEST_P(ProbeParam, Case)
{
    EXPECT_NE(GetParam(), 2);
}

INSTANTIATE_TEST_SUITE_P(Values, ProbeParam, ::testing::Values(1, 2));

} // namespace
