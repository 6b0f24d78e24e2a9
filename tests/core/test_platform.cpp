#include <algorithm>
#include <vector>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/DocumentsFolder.h"
#include "platform/VolumeSerial.h"
#include "session/AppState.h"
#include "shell/FactoryMode.h"

TEST(VolumeSerialText, FormatsHighAndLowHalvesAsNineCharacters)
{
    const struct {
        std::uint32_t serial;
        const char* text;
    } cases[] = {
        {43981u, "0000-ABCD"}, {65536u, "0001-0000"},      {1u, "0000-0001"},
        {0u, "0000-0000"},     {0xFFFFFFFFu, "FFFF-FFFF"}, {0x00A0000Bu, "00A0-000B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VolumeSerialText(c.serial), QLatin1String(c.text)) << c.serial;
}

TEST(VolumeSerialText, UnreadableSerialGetsAWordNotDigits)
{
    const QString text = VolumeSerialDisplayText(std::nullopt);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_NE(text, VolumeSerialText(0u));
    EXPECT_EQ(VolumeSerialDisplayText(43981u), QStringLiteral("0000-ABCD"));
}

TEST(VolumeSerialFromUuid, TakesTheSerialEachFileSystemStandsFor)
{
    const struct {
        const char* uuid;
        std::optional<std::uint32_t> serial;
    } cases[] = {
        {"3f1c2e4a-9b0d-4c1e-8f7a-0123456789ab", 0x3F1C2E4Au},  // ext4, btrfs, xfs
        {"ABCD-1234", 0xABCD1234u},                             // FAT
        {"0123456789ABCDEF", 0x89ABCDEFu},                      // NTFS: its low half
        {"deadbeef", 0xDEADBEEFu},
        {"", std::nullopt},
        {"ABCD", std::nullopt},
        {"ABCD-12", std::nullopt},
        {"GHIJ-1234", std::nullopt},
        {"zz1c2e4a-9b0d-4c1e-8f7a-0123456789ab", std::nullopt},
        {"3f1c-2e4a-9b0d", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VolumeSerialFromUuid(QString::fromLatin1(c.uuid)), c.serial) << c.uuid;
}

TEST(VolumeUuidOf, FindsTheLinkThatLeadsToTheDevice)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("dev/mapper")) && dir.mkpath(QStringLiteral("by-uuid")));
    for (const char* node : {"dev/sda1", "dev/sda2", "dev/dm-0"}) {
        QFile f(dir.filePath(QLatin1String(node)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The mount names the device through a link of its own, as /dev/mapper does.
    ASSERT_TRUE(QFile::link(QStringLiteral("../dm-0"), dir.filePath(QStringLiteral("dev/mapper/root"))));
    const QString byUuid = dir.filePath(QStringLiteral("by-uuid"));
    ASSERT_TRUE(QFile::link(QStringLiteral("../dev/sda1"), byUuid + QStringLiteral("/ABCD-1234")));
    ASSERT_TRUE(QFile::link(QStringLiteral("../dev/dm-0"), byUuid + QStringLiteral("/3f1c2e4a-9b0d")));
    ASSERT_TRUE(QFile::link(QStringLiteral("../dev/gone"), byUuid + QStringLiteral("/dangling")));

    EXPECT_EQ(VolumeUuidOf(byUuid, dir.filePath(QStringLiteral("dev/sda1"))), QStringLiteral("ABCD-1234"));
    EXPECT_EQ(VolumeUuidOf(byUuid, dir.filePath(QStringLiteral("dev/mapper/root"))), QStringLiteral("3f1c2e4a-9b0d"));
    EXPECT_EQ(VolumeUuidOf(byUuid, dir.filePath(QStringLiteral("dev/sda2"))), QString());
    // Names that are no device at all, as "overlay" or "/dev/root" can be.
    EXPECT_EQ(VolumeUuidOf(byUuid, QStringLiteral("overlay")), QString());
    EXPECT_EQ(VolumeUuidOf(byUuid, dir.filePath(QStringLiteral("dev/gone"))), QString());
    EXPECT_EQ(VolumeUuidOf(dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("dev/sda1"))),
              QString());
}

TEST(PlatformServices, AnswerOnThisMachineWithoutFailing)
{
    const QString docs = UserDocumentsFolder();
    if (!docs.isEmpty()) {
        EXPECT_TRUE(QDir::isAbsolutePath(docs)) << docs.toStdString();
    }
    // Containers often have no readable system volume; either answer is fine, a crash is not.
    if (const auto serial = ReadVolumeSerial()) {
        EXPECT_EQ(VolumeSerialText(*serial).size(), 9);
    }
}

namespace {

std::vector<std::uint8_t> accessSequence()
{
    const auto& s = FactoryAccessSequence();
    return {s.begin(), s.end()};
}

// A key code that is not part of the sequence, so no window of seven codes holding it matches.
std::uint8_t wrongKey()
{
    const auto s = accessSequence();
    for (std::uint8_t c : {'#', 'x', 'q', '!', '~'})
        if (std::find(s.begin(), s.end(), c) == s.end())
            return c;
    return 0xFE;
}

// Presses the codes in order; returns the positions (0-based) at which a match was reported.
std::vector<std::size_t> press(AppState& app, const std::vector<std::uint8_t>& codes)
{
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (FactoryKeyPress(app, codes[i]))
            matches.push_back(i);
    return matches;
}

}  // namespace

TEST(FactoryKeyPress, MatchesOnlyTheLastSevenCodesInOrder)
{
    const auto seq = accessSequence();
    AppState app;
    EXPECT_EQ(press(app, seq), std::vector<std::size_t>{6});
    EXPECT_FALSE(app.FactoryMode) << "the key history alone does not switch the mode";
    // A further match reports again.
    EXPECT_EQ(press(app, seq), std::vector<std::size_t>{6});
}

TEST(FactoryKeyPress, WrongKeyInBetweenSpoilsTheSequenceButTypingItAgainMatches)
{
    const auto seq = accessSequence();
    AppState app;
    std::vector<std::uint8_t> typed(seq.begin(), seq.begin() + 3);
    typed.push_back(wrongKey());
    typed.insert(typed.end(), seq.begin() + 3, seq.end());
    EXPECT_TRUE(press(app, typed).empty());
    EXPECT_EQ(press(app, seq), std::vector<std::size_t>{6});
}

TEST(FactoryKeyPress, HistoryKeepsTheOldestFirstAndSurvivesShowings)
{
    const auto seq = accessSequence();
    AppState app;
    EXPECT_EQ(app.AboutKeyHistory, (std::array<std::uint8_t, 7>{}));
    // Leading noise and the first part in one showing, the rest in the next: the state is the
    // same AppState, which is what the box keeps between showings.
    std::vector<std::uint8_t> first{wrongKey(), wrongKey()};
    first.insert(first.end(), seq.begin(), seq.begin() + 4);
    EXPECT_TRUE(press(app, first).empty());
    EXPECT_EQ(app.AboutKeyHistory[0], 0);
    EXPECT_EQ(app.AboutKeyHistory[6], seq[3]);
    EXPECT_EQ(press(app, {seq.begin() + 4, seq.end()}), std::vector<std::size_t>{2});
    EXPECT_EQ(std::vector<std::uint8_t>(app.AboutKeyHistory.begin(), app.AboutKeyHistory.end()), seq);
}
