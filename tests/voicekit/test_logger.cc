/*
 * Checks that the logger writes to its file sink only between StartSinks and Stop, and drops
 * messages below the global level or below a facility's own level. It also checks that after Stop
 * the same logger can be started again on the same path. Read returns a file's whole contents as
 * one string.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/voicekit/logger.h"
#include "tests/common/test_support.h"

namespace {

using namespace voicekit;

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Logger, WritesToItsFileOnlyWhileStartedAndAtItsLevels) {
    zor_test::TempDir dir;
    Logger log;
    log.Write(LogLevel::Emergency, LogFacility::Kit, "before start");
    log.Start();
    // With Info overall and Error for rtp, the Debug kit message and the Warning rtp message are
    // dropped, while Error rtp passes.
    log.SetLevel(LogLevel::Info);
    log.SetLevel(LogFacility::Rtp, LogLevel::Error);
    log.SetFileSink(dir / "kit.log");
    log.StartSinks();
    log.Write(LogLevel::Info, LogFacility::Kit, "Cleaning up conversation...");
    log.Write(LogLevel::Debug, LogFacility::Kit, "too detailed");
    log.Write(LogLevel::Warning, LogFacility::Rtp, "rtp warning filtered");
    log.Writef(LogLevel::Error, LogFacility::Rtp, "rtp error %d", 7);
    log.Stop();
    log.Write(LogLevel::Emergency, LogFacility::Kit, "after stop");

    std::string text = Read(dir / "kit.log");
    EXPECT_NE(text.find("INFO kit: Cleaning up conversation..."), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR rtp: rtp error 7"), std::string::npos) << text;
    for (const char* absent : {"before start", "too detailed", "filtered", "after stop"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;

    // Started again on the same path (after the file was moved aside), it writes a fresh file.
    std::rename((dir / "kit.log").c_str(), (dir / "kit.log.old").c_str());
    // The restart has to repeat SetFileSink and StartSinks in the same order before anything is
    // written again.
    log.Start();
    log.SetFileSink(dir / "kit.log");
    log.StartSinks();
    log.Write(LogLevel::Info, LogFacility::Kit, "again");
    EXPECT_NE(Read(dir / "kit.log").find("again"), std::string::npos);
}

}  // namespace
