#include "platform/VolumeSerial.h"

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

const QString kByUuidDir = QStringLiteral("/dev/disk/by-uuid");

bool allHex(QStringView s)
{
    for (QChar c : s)
        if (!c.isDigit() && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F'))
            return false;
    return !s.isEmpty();
}

std::optional<std::uint32_t> hex32(QStringView s)
{
    if (s.size() != 8 || !allHex(s))
        return std::nullopt;
    bool ok = false;
    const auto v = s.toUInt(&ok, 16);
    return ok ? std::optional<std::uint32_t>(v) : std::nullopt;
}

// The by-uuid entry whose device node has the number dev (block devices only).
QString uuidByDeviceNumber(const QString& byUuidDir, dev_t dev)
{
    const QDir dir(byUuidDir);
    for (const QString& name : dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        struct stat st {};
        if (::stat(QFile::encodeName(dir.filePath(name)).constData(), &st) == 0 && S_ISBLK(st.st_mode) &&
            st.st_rdev == dev)
            return name;
    }
    return {};
}

}  // namespace

QString VolumeSerialText(std::uint32_t S)
{
    return QStringLiteral("%1-%2")
        .arg(S >> 16, 4, 16, QLatin1Char('0'))
        .arg(S & 0xFFFFu, 4, 16, QLatin1Char('0'))
        .toUpper();
}

QString VolumeSerialDisplayText(std::optional<std::uint32_t> S)
{
    return S ? VolumeSerialText(*S) : QStringLiteral("nije dostupan");
}

std::optional<std::uint32_t> VolumeSerialFromUuid(QStringView uuid)
{
    // FAT: "ABCD-1234" is the serial itself.
    if (uuid.size() == 9 && uuid[4] == u'-' && allHex(uuid.left(4)) && allHex(uuid.mid(5)))
        return hex32(uuid.left(4).toString().append(uuid.mid(5)));
    // NTFS: a 64-bit serial; the volume serial is its low half.
    if (uuid.size() == 16 && allHex(uuid))
        return hex32(uuid.mid(8));
    // Any other UUID ("3f1c2e4a-..."): its first 32 bits.
    if (uuid.size() >= 8)
        return hex32(uuid.left(8));
    return std::nullopt;
}

QString VolumeUuidOf(const QString& byUuidDir, const QString& devicePath)
{
    const QString target = QFileInfo(devicePath).canonicalFilePath();
    if (target.isEmpty())
        return {};
    const QDir dir(byUuidDir);
    for (const QString& name : dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (QFileInfo(dir.filePath(name)).canonicalFilePath() == target)
            return name;
    }
    return {};
}

std::optional<std::uint32_t> ReadVolumeSerial()
{
    // The mount's device name first; "/dev/root" and the like name no node, so fall back to the
    // device number of "/" (which btrfs, on the other hand, does not give as a real device).
    QString uuid = VolumeUuidOf(kByUuidDir, QString::fromLocal8Bit(QStorageInfo::root().device()));
    if (uuid.isEmpty()) {
        struct stat st {};
        if (::stat("/", &st) == 0)
            uuid = uuidByDeviceNumber(kByUuidDir, st.st_dev);
    }
    if (uuid.isEmpty())
        return std::nullopt;
    return VolumeSerialFromUuid(uuid);
}
