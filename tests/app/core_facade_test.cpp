// The core facade and the panel source against the real bridge.

#include <sys/xattr.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "launcher_core.hpp"
#include "panel_source_info.hpp"
#include "pe_builder.hpp"

// Each test that needs a home directory makes a temporary one and passes it to the core, so the
// user's real state and trust store stay untouched.
class CoreFacadeTest : public QObject {
    Q_OBJECT

private slots:
    void choosesTheStateDirectory_data();
    void choosesTheStateDirectory();
    void readsTheSourceFolder_data();
    void readsTheSourceFolder();
    void readsTheDownloadOriginStatus();
    void inspectsTrustsAndListsPanels();
    void refusesToTrustAChangedFile();
};

// The longer, older name is used only when it is the sole one present; with neither or both, the
// current name is chosen.
void CoreFacadeTest::choosesTheStateDirectory_data() {
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");
    QTest::newRow("neither") << QStringList{} << "Kestrune";
    QTest::newRow("only legacy") << QStringList{"Harlune Kestrune"} << "Harlune Kestrune";
    QTest::newRow("only current") << QStringList{"Kestrune"} << "Kestrune";
    QTest::newRow("both") << QStringList{"Kestrune", "Harlune Kestrune"} << "Kestrune";
}

void CoreFacadeTest::choosesTheStateDirectory() {
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    QTemporaryDir home;
    const QString base = home.filePath(QStringLiteral(".local/share"));
    // mkpath also creates the missing parents. In the "neither" row not even ".local/share"
    // exists, and listing it later gives 0 entries, as expected.
    for (const QString& name : existing) QVERIFY(QDir(base).mkpath(name));

    const LauncherCore core(home.path());
    QCOMPARE(core.stateRootPath(), base + QLatin1Char('/') + expected);
    // The trust store has to follow the chosen directory, so a legacy installation keeps its
    // trusted panels.
    QCOMPARE(core.trustStorePath(), base + QLatin1Char('/') + expected + QStringLiteral("/trust/trusted-panels.json"));
    QCOMPARE(core.product().name, QStringLiteral("Kestrune"));
    QCOMPARE(core.product().version, QStringLiteral("1.0.1"));
    // Nothing is created on the way.
    QCOMPARE(QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), existing.size());
}

void CoreFacadeTest::readsTheSourceFolder_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("directory");
    // Cutting the path at its last slash would leave an empty string here; the root must stay "/".
    QTest::newRow("root") << "/panel.exe"
                          << "/";
    QTest::newRow("nested") << "/home/dealer/Panels/Living Room.exe"
                            << "/home/dealer/Panels";
}

void CoreFacadeTest::readsTheSourceFolder() {
    QFETCH(QString, path);
    QFETCH(QString, directory);
    QCOMPARE(PanelSourceInfo::directoryOf(path), directory);
}

// The origin is read from an extended attribute of the file, so empty files are enough here.
void CoreFacadeTest::readsTheDownloadOriginStatus() {
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.exe"));
    const QString downloaded = dir.filePath(QStringLiteral("downloaded.exe"));
    for (const QString& path : {plain, downloaded}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QByteArray origin("https://dealer.example/panel.exe");
    // Not every file system stores user attributes, and without them the test has nothing to read,
    // so it is skipped instead of failed.
    if (::setxattr(QFile::encodeName(downloaded).constData(), "user.xdg.origin.url", origin.constData(),
                   static_cast<size_t>(origin.size()), 0) != 0) {
        QSKIP("this file system keeps no user extended attributes");
    }

    QCOMPARE(PanelSourceInfo::inspect(downloaded).result(),
             (PanelSourceInfo{dir.path(), launcher_text::downloadOriginPresent, QString::fromLatin1(origin)}));
    // A file without the attribute gives an empty address along with the "absent" status.
    QCOMPARE(PanelSourceInfo::inspect(plain).result(),
             (PanelSourceInfo{dir.path(), launcher_text::downloadOriginAbsent, QString()}));
    // The window names the host; an address without one leaves the plain status.
    QCOMPARE(PanelSourceInfo::originText(launcher_text::downloadOriginPresent, QString::fromLatin1(origin)),
             QStringLiteral("Downloaded from dealer.example"));
    QCOMPARE(PanelSourceInfo::originText(launcher_text::downloadOriginPresent, QStringLiteral("not an address")),
             launcher_text::downloadOriginPresent);
    QCOMPARE(PanelSourceInfo::originText(launcher_text::downloadOriginAbsent, QString()),
             launcher_text::downloadOriginAbsent);
    // A value beyond the bound is not taken.
    const QByteArray huge = "https://dealer.example/" + QByteArray(8000, 'a');
    // The value is 23 + 8000 = 8023 bytes long. Some file systems refuse one that large, and then
    // this check is left out. It is set on the plain file only after that file's own check above,
    // which relies on there being no attribute.
    if (::setxattr(QFile::encodeName(plain).constData(), "user.xdg.origin.url", huge.constData(),
                   static_cast<size_t>(huge.size()), 0) == 0) {
        QCOMPARE(PanelSourceInfo::originUrlOf(plain), QString());
    }
    // A missing file counts as having no origin, whereas a failed query on an existing one is
    // reported as unreadable.
    QCOMPARE(PanelSourceInfo::downloadOriginStatusOf(dir.filePath(QStringLiteral("missing.exe"))),
             launcher_text::downloadOriginAbsent);
    // procfs cannot be asked for user attributes at all.
    QCOMPARE(PanelSourceInfo::downloadOriginStatusOf(QStringLiteral("/proc/self/status")),
             launcher_text::downloadOriginUnreadable);
}

// Follows one panel through the whole path: the inspection result is the key for asking about
// trust, for granting it and for finding the panel in the recent list.
void CoreFacadeTest::inspectsTrustsAndListsPanels() {
    QTemporaryDir home;
    const QString panel = home.filePath(QStringLiteral("Living Room.exe"));
    kst::test::write_panel(QFile::encodeName(panel).toStdString(), kst::test::build_pe());
    const LauncherCore core(home.path());

    const BridgeResponse inspected = core.inspect(panel).result();
    QVERIFY(inspected.ok);
    QVERIFY(inspected.inspection.has_value());
    const BridgeInspection inspection = *inspected.inspection;
    QCOMPARE(inspection.displayName, QStringLiteral("Living Room.exe"));
    QCOMPARE(inspection.policyVersion, QStringLiteral("rti-virtual-panel-v1"));
    QCOMPARE(inspection.version.companyName, QStringLiteral("Remote Technologies Inc."));

    const BridgeResponse before = core.trustStatus(inspection).result();
    QVERIFY(before.ok);
    QCOMPARE(before.trusted, std::optional<bool>(false));
    // Merely asking about trust must not create the store.
    QVERIFY(!QFile::exists(core.trustStorePath()));

    // The time is passed in by the caller, so the recent list below can be checked against an
    // exact value.
    const BridgeResponse trusted = core.trust(panel, inspection, 1700000000).result();
    QVERIFY2(trusted.ok, qPrintable(trusted.code));
    QVERIFY(QFile::exists(core.trustStorePath()));
    QCOMPARE(core.trustStatus(inspection).result().trusted, std::optional<bool>(true));

    // Another policy name is a different decision.
    BridgeInspection otherPolicy = inspection;
    // The file's hash stays the same, so only the policy name can turn the answer to false.
    otherPolicy.policyVersion = QStringLiteral("rti-virtual-panel-v2");
    QCOMPARE(core.trustStatus(otherPolicy).result().trusted, std::optional<bool>(false));

    const BridgeResponse recent = core.recentPanels(20).result();
    QVERIFY(recent.ok);
    // One grant makes one entry; the status queries, including the one with the other policy, add
    // none.
    QCOMPARE(recent.recent.size(), 1);
    QCOMPARE(recent.recent.front().sha256, inspection.sha256);
    QCOMPARE(recent.recent.front().displayName, inspection.displayName);
    QCOMPARE(recent.recent.front().trustedAtUnixSeconds, quint64(1700000000));
    QCOMPARE(recent.recent.front().version, inspection.version);
}

// Trust applies to the content that was inspected, not to the path, so a file replaced between the
// two steps must be refused.
void CoreFacadeTest::refusesToTrustAChangedFile() {
    QTemporaryDir home;
    const QString panel = home.filePath(QStringLiteral("panel.exe"));
    kst::test::write_panel(QFile::encodeName(panel).toStdString(), kst::test::build_pe());
    const LauncherCore core(home.path());
    const BridgeResponse inspected = core.inspect(panel).result();
    QVERIFY(inspected.inspection.has_value());

    kst::test::PeLayout changed;
    // The new panel comes from the same builder but is 512 bytes larger, and it takes the place of
    // the inspected file.
    changed.file_size += 512;
    kst::test::write_panel(QFile::encodeName(panel).toStdString(), kst::test::build_pe(changed));
    // Passes the old inspection together with the path that now holds the new content.
    const BridgeResponse trusted = core.trust(panel, *inspected.inspection, 1).result();
    QVERIFY(!trusted.ok);
    QCOMPARE(trusted.code, QStringLiteral("source_changed"));
    // The refusal has to come before anything is written.
    QVERIFY(!QFile::exists(core.trustStorePath()));
}

QTEST_GUILESS_MAIN(CoreFacadeTest)
#include "core_facade_test.moc"
