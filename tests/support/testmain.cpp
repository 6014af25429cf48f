// Entry point of every test binary: isolates HOME, makes the Qt application
// object the test needs, then runs GoogleTest.
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

/// CTest's code for a test that did not run (SKIP_RETURN_CODE).
constexpr int kSkippedExitCode = 77;

/// Collects the tests that skipped and why.
class SkipRecorder : public ::testing::EmptyTestEventListener
{
public:
    struct Skip {
        std::string name;
        std::string reason;
    };

    void OnTestEnd(const ::testing::TestInfo &info) override
    {
        const ::testing::TestResult *result = info.result();
        if (!result->Skipped())
            return;
        std::string reason;
        for (int i = 0; i < result->total_part_count(); ++i) {
            const ::testing::TestPartResult &part = result->GetTestPartResult(i);
            if (part.skipped() && part.message())
                reason = part.message();
        }
        skips.push_back({std::string(info.test_suite_name()) + "." + info.name(), reason});
    }

    std::vector<Skip> skips;
};

/// A skip for want of a program or package that `scripts/deps.sh test`
/// installs: the messages say "not installed".
bool missingSomething(const SkipRecorder::Skip &skip)
{
    return skip.reason.find("not installed") != std::string::npos;
}

/// Every skip is said on standard error and written to VESPER_SKIP_LOG when
/// set (.ci/run gathers them). A binary that skipped any test exits with
/// kSkippedExitCode, so CTest shows it skipped rather than passed; under CI
/// a skip for want of something the test packages install is a failure.
int finish(int result, const SkipRecorder &recorder)
{
    if (recorder.skips.empty())
        return result;
    const bool ci = std::getenv("CI") && *std::getenv("CI");
    bool missing = false;
    std::ofstream log;
    if (const char *path = std::getenv("VESPER_SKIP_LOG"); path && *path)
        log.open(path, std::ios::app);
    for (const SkipRecorder::Skip &skip : recorder.skips) {
        std::fprintf(stderr, "skipped: %s: %s\n", skip.name.c_str(), skip.reason.c_str());
        if (log)
            log << skip.name << ": " << skip.reason << '\n';
        missing = missing || missingSomething(skip);
    }
    if (result != 0)
        return result;
    if (ci && missing) {
        std::fprintf(stderr, "skipped for want of a test package: scripts/deps.sh test installs it\n");
        return 1;
    }
    return kSkippedExitCode;
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    auto *recorder = new SkipRecorder; // owned by GoogleTest's listener list
    ::testing::UnitTest::GetInstance()->listeners().Append(recorder);
    vesper::test::isolateEnvironment();
    ::setenv("GGML_NO_BACKTRACE", "1", 1);

#if defined(VESPER_TEST_MAIN_X11)
    static vesper::test::XvfbServer xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    ::setenv("DISPLAY", xvfb.display().toUtf8().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
#elif defined(VESPER_TEST_MAIN_GUI)
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    const int result = RUN_ALL_TESTS();
    return finish(result, *recorder);
}
