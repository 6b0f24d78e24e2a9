#include "sim/DemoControllers.h"

#include <QDateTime>

#include "protocol/Cp1250.h"

namespace {

SimController::Id Key(std::uint64_t serial)
{
    return SimController::makeKeyId(0x01, serial);
}

// The controller keeps no status field: an inactive key has 8 in the top nibble of its serial,
// with the check byte of the active key.
SimController::Id Inactive(SimController::Id id)
{
    id[6] = std::uint8_t((id[6] & 0x0F) | 0x80);
    return id;
}

// Owner records hold 8-bit text; the controllers in the field were filled from Serbian-Latin
// Windows PCs, so their names are in that code page.
QByteArray OwnerBytes(const QString& name)
{
    return EncodeCp1250(name).left(30);
}

struct Tenant {
    const char16_t* name;
    int flat;
    std::uint32_t timer;  // 0.1 s; 0: the controller's own lock on-time
    bool active;
};

const Tenant kTenants[] = {
    {u"Marko Petrović", 1, 0, true},        {u"Jelena Jovanović", 2, 0, true},  {u"Nikola Đorđević", 3, 0, true},
    {u"Ana Nikolić", 4, 80, true},          {u"Miloš Stojanović", 5, 0, true},  {u"Ivana Marković", 6, 0, true},
    {u"Stefan Ilić", 7, 0, true},           {u"Milica Popović", 8, 0, true},    {u"Đorđe Pavlović", 9, 0, true},
    {u"Jovana Stanković", 10, 0, true},     {u"Luka Živković", 11, 0, false},   {u"Teodora Kostić", 12, 0, true},
    {u"Aleksandar Šarić", 13, 0, true},     {u"Sanja Ćirić", 14, 150, true},    {u"Dušan Lukić", 15, 0, true},
    {u"Katarina Jakovljević", 16, 0, true}, {u"Vuk Radović", 17, 0, true},      {u"Tijana Đukić", 18, 0, true},
    {u"Nemanja Savić", 19, 0, true},        {u"Snežana Vučković", 20, 0, true}, {u"Bojan Todorović", 21, 0, true},
    {u"Gordana Živanović", 22, 0, true},    {u"Dragan Milošević", 23, 0, true}, {u"Maja Pešić", 24, 0, true},
    {u"Zoran Šćepanović", 25, 0, false},    {u"Dragana Mitrović", 26, 0, true}, {u"Branislav Đurić", 27, 0, true},
    {u"Nataša Ristić", 28, 0, true},        {u"Vladimir Tomić", 29, 0, true},   {u"Biljana Čolić", 30, 100, true},
    {u"Predrag Simić", 31, 0, true},        {u"Ljiljana Vasić", 32, 0, true},   {u"Goran Obradović", 33, 0, true},
    {u"Mirjana Knežević", 34, 0, true},     {u"Željko Antić", 35, 0, true},     {u"Svetlana Filipović", 36, 0, true},
    {u"Đurđa Nešić", 37, 0, true},          {u"Radoš Bošković", 38, 0, true},   {u"Olivera Stevanović", 39, 0, true},
    {u"Čedomir Jeremić", 40, 0, true},      {u"Upravnik zgrade", 0, 300, true}, {u"Poštar", 0, 20, true},
};

constexpr std::uint64_t kTenantSerialBase = 0x0000010A3F20;
constexpr std::uint64_t kTenantSerialStep = 0x1D35;

}  // namespace

std::shared_ptr<SimController> MakeEntranceController()
{
    auto c = std::make_shared<SimController>(QStringLiteral("ZUBO-30USB"));
    auto& st = c->state();
    st.serialNumber = QStringLiteral("45001");
    st.versionByte = 0x13;
    st.maxKeys = 512;
    st.identification = QStringLiteral("Ulaz A");
    st.loginState = LOGIN_RESULT_ACCESS_GRANTED;
    st.masters[0] = Key(0x0000004C1E07);
    st.operatingMode = 1;
    st.lockOnTime = 30;
    st.protectivePause = 10;
    const struct {
        const char16_t* name;
        std::uint64_t serial;
        std::uint32_t timer;
    } keys[] = {
        {u"Portirnica", 0x0000004C2101, 0},          {u"Domar Žarko", 0x0000004C2188, 0},
        {u"Kancelarija uprave", 0x0000004C22F3, 50}, {u"Dostava", 0x0000004C2340, 0},
        {u"Rezervni ključ", 0x0000004C23C9, 0},
    };
    int slot = 0;
    for (const auto& k : keys)
        c->setSlot(slot++, Key(k.serial), OwnerBytes(QString::fromUtf16(k.name)), 0, k.timer);
    return c;
}

std::shared_ptr<SimController> MakeBuildingController()
{
    auto c = std::make_shared<SimController>(QStringLiteral("ZUBO-30LOG"));
    auto& st = c->state();
    st.serialNumber = QStringLiteral("45002");
    st.versionByte = 0x21;
    st.maxKeys = 1024;
    st.identification = QStringLiteral("Zgrada B - glavni ulaz");
    st.password = kDemoPassword;
    st.loginState = LOGIN_RESULT_NEED_PASSWORD;
    st.masters[0] = Key(0x0000005A0001);
    st.masters[1] = Key(0x0000005A0002);
    st.operatingMode = 1;
    st.lockOnTime = 50;
    st.protectivePause = 20;
    st.logFlags = 1;
    int slot = 0;
    for (const Tenant& t : kTenants) {
        const auto id = Key(kTenantSerialBase + kTenantSerialStep * slot);
        c->setSlot(slot, t.active ? id : Inactive(id), OwnerBytes(QString::fromUtf16(t.name)), std::uint8_t(t.flat),
                   t.timer);
        ++slot;
    }
    const QDateTime now = QDateTime::currentDateTime();
    // A ring that has wrapped: four months of passages, more than the 8192 it keeps.
    const std::optional<QDateTime> synced = AddDemoEvents(*c, kBuildingEvents, now.addDays(-120), now);
    st.lastSync = synced ? *synced : now.addDays(-10);
    st.clockRunning = true;
    c->setClock(now.addSecs(-37));  // a little behind the PC, as a clock left alone for weeks is
    return c;
}

std::shared_ptr<SimController> MakeBlankController(const QString& model, int serialNumber)
{
    auto c = std::make_shared<SimController>(model);
    auto& st = c->state();
    st.serialNumber = QString::number(serialNumber);
    st.loginState = LOGIN_RESULT_ACCESS_GRANTED;
    st.masters[0] = Key(0x0000006B0000 + std::uint64_t(serialNumber));
    // --- masters --- A WiFi controller leaves the factory with its first WiFi master too.
    if (model == QLatin1String("ZUBO-30WiFi"))
        st.wifiMasters[0] = Key(0x0000006C0000 + std::uint64_t(serialNumber));
    st.clockRunning = true;
    c->setClock(QDateTime::currentDateTime());
    return c;
}

std::vector<DemoReaderKey> DemoReaderKeys(const SimController& controller)
{
    std::vector<DemoReaderKey> out;
    const auto& st = controller.state();
    // --- masters --- Every master the controller holds, so the master keys window can be tried.
    for (int i = 0; i < 3; ++i) {
        if (st.masters[std::size_t(i)] != SimController::Id{})
            out.push_back({QStringLiteral("MASTER %1").arg(i + 1), st.masters[std::size_t(i)]});
    }
    if (controller.state().model == QLatin1String("ZUBO-30WiFi")) {
        for (int i = 0; i < 3; ++i) {
            if (st.wifiMasters[std::size_t(i)] != SimController::Id{})
                out.push_back({QStringLiteral("WiFi MASTER %1").arg(i + 1), st.wifiMasters[std::size_t(i)]});
        }
    }
    int listed = 0;
    for (const auto& slot : st.keySlots) {
        // Only active keys: an inactive key's stored ID is not the one engraved on it.
        if (slot.id == SimController::Id{} || (slot.id[6] & 0xF0) == 0x80 || listed == 2)
            continue;
        const int n = slot.owner[0] <= 30 ? slot.owner[0] : 0;
        const QByteArray owner(reinterpret_cast<const char*>(slot.owner.data() + 1), n);
        out.push_back({DecodeCp1250(owner), slot.id});
        ++listed;
    }
    out.push_back({QStringLiteral("nepoznat ključ"), Key(0x00000077AB42)});
    out.push_back({QStringLiteral("nepoznat ključ"), SimController::makeKeyId(0x01, 0x000000598E15)});
    return out;
}

// --- event ring ---------------------------------------------------------------------------------

namespace {

// Deterministic, so every start of the demo shows the same log.
struct Lcg {
    std::uint32_t s;
    std::uint32_t next(std::uint32_t bound)
    {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) % bound;
    }
};

}  // namespace

std::optional<QDateTime> AddDemoEvents(SimController& c, int count, const QDateTime& from, const QDateTime& until,
                                       std::uint32_t seed)
{
    std::vector<SimController::Id> keys;
    for (const auto& slot : c.state().keySlots)
        if (slot.id != SimController::Id{} && (slot.id[6] & 0xF0) != 0x80)  // inactive keys do not open
            keys.push_back(slot.id);
    std::vector<SimController::Id> masters;
    for (const auto& m : c.state().masters)
        if (m != SimController::Id{})
            masters.push_back(m);
    if (keys.empty() && masters.empty())
        masters.push_back(SimController::makeKeyId(0x01, 0x0000006B0000));
    if (keys.empty())
        keys = masters;

    const std::uint32_t lockMs = std::max<std::uint32_t>(100, c.state().lockOnTime * 100);
    Lcg rnd{seed};
    // Every event at or before `until`, in the order of their times.
    const QDateTime latest = std::max(from, until.addMSecs(-qint64(lockMs)));
    QDateTime t = from;
    std::optional<QDateTime> lastSetting;
    int added = 0;
    auto add = [&](const SimController::Event& e) {
        if (added < count) {
            c.addEvent(e);
            ++added;
        }
    };
    while (added < count) {
        // About two events per turn: spread the turns over the time that is left.
        const qint64 perEvent = std::max<qint64>(1, t.secsTo(latest) / std::max(1, count - added));
        const qint64 gap = rnd.next(std::uint32_t(std::min<qint64>(4 * perEvent, 1 << 30)));
        t = std::max(t, std::min(latest, t.addSecs(gap)));
        const std::uint32_t roll = rnd.next(400);
        if (roll < 2) {
            // Someone set the clock: it had drifted behind (most often) or ahead.
            const int drift = rnd.next(4) == 0 ? -int(rnd.next(90) + 1) : int(rnd.next(180) + 1);
            add(SimController::makeClockEvent(t.addSecs(-drift), t));
            lastSetting = t;
        } else if (roll < 6) {
            // The relay held open for deliveries, closed again by hand.
            const auto& id = masters.empty() ? keys.front() : masters.front();
            add(SimController::makeEvent(id, t, 3));
            t = std::max(t, std::min(latest, t.addSecs(600 + rnd.next(3000))));
            add(SimController::makeEvent(id, t, 4));
        } else {
            const bool master = !masters.empty() && rnd.next(30) == 0;
            const auto& id =
                master ? masters[rnd.next(std::uint32_t(masters.size()))] : keys[rnd.next(std::uint32_t(keys.size()))];
            add(SimController::makeEvent(id, t, 2));
            t = t.addMSecs(lockMs);
            add(SimController::makeEvent(id, t, 1));
        }
    }
    return lastSetting;
}
