// Which trusted panel a new file claims to be: the same product name and the
// same file name (as first trusted or as last opened), never one with the
// same bytes, and the newest when several match.

#include <QtTest>

#include "launcher_state.hpp"

namespace {

BridgeTrustRecord trusted(const QString& sha256, const QString& name, std::optional<QString> product,
                          quint64 trustedAt) {
    BridgeTrustRecord record;
    record.sha256 = sha256;
    record.displayName = name;
    record.trustedAtUnixSeconds = trustedAt;
    record.version.productName = std::move(product);
    return record;
}

}  // namespace

class PanelNamesakeTest : public QObject {
    Q_OBJECT

private slots:
    void findsTheTrustedPanelAFileClaimsToBe_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<std::optional<QString>>("product");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QString>("expected");  // the digest found, empty for none

        const std::optional<QString> rti = QStringLiteral("RTI Virtual Panel");
        QTest::newRow("same product and first name") << QStringLiteral("Living Room.exe") << rti << "new"
                                                     << "b";
        QTest::newRow("same product and last-opened name") << QStringLiteral("Den.exe") << rti << "new"
                                                           << "a";
        QTest::newRow("another name") << QStringLiteral("Kitchen.exe") << rti << "new"
                                      << "";
        QTest::newRow("another product") << QStringLiteral("Living Room.exe")
                                         << std::optional<QString>(QStringLiteral("Other")) << "new"
                                         << "";
        QTest::newRow("no product against a product")
            << QStringLiteral("Living Room.exe") << std::optional<QString>() << "new"
            << "";
        QTest::newRow("names differ only in case") << QStringLiteral("living room.exe") << rti << "new"
                                                   << "";
        QTest::newRow("the trusted bytes themselves") << QStringLiteral("Den.exe") << rti << "a"
                                                      << "";
    }

    void findsTheTrustedPanelAFileClaimsToBe() {
        QFETCH(QString, fileName);
        QFETCH(std::optional<QString>, product);
        QFETCH(QString, sha256);
        QFETCH(QString, expected);
        // Newest first, as the trust store hands them out; "a" was trusted as
        // "Living Room.exe" too, and last opened as "Den.exe".
        const QList<BridgeTrustRecord> store{
            trusted(QStringLiteral("b"), QStringLiteral("Living Room.exe"), QStringLiteral("RTI Virtual Panel"), 20),
            trusted(QStringLiteral("a"), QStringLiteral("Living Room.exe"), QStringLiteral("RTI Virtual Panel"), 10),
        };
        const auto lastPathOf = [](const QString& digest) {
            return digest == QStringLiteral("a") ? QStringLiteral("/home/user/Panels/Den.exe") : QString();
        };
        BridgeInspection file;
        file.displayName = fileName;
        file.sha256 = sha256;
        file.version.productName = product;
        const std::optional<BridgeTrustRecord> found = trustedNamesake(file, store, lastPathOf);
        QCOMPARE(found ? found->sha256 : QString(), expected);
    }
};

QTEST_MAIN(PanelNamesakeTest)
#include "panel_namesake_test.moc"
