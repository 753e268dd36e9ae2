// The order in which a host's addresses are tried: the families take turns,
// each in the resolver's order, led by the family the resolver put first.

#include "highscores/AddressOrder.h"

#include <QtTest>

class TestAddressOrder : public QObject
{
    Q_OBJECT

private slots:
    void order_data()
    {
        QTest::addColumn<QStringList>("resolved");
        QTest::addColumn<QStringList>("tried");
        QTest::newRow("none") << QStringList{} << QStringList{};
        QTest::newRow("one") << QStringList{"192.0.2.1"} << QStringList{"192.0.2.1"};
        QTest::newRow("ipv4 only, order kept")
            << QStringList{"192.0.2.3", "192.0.2.1", "192.0.2.2"}
            << QStringList{"192.0.2.3", "192.0.2.1", "192.0.2.2"};
        QTest::newRow("ipv6 first")
            << QStringList{"2001:db8::1", "2001:db8::2", "192.0.2.1", "192.0.2.2"}
            << QStringList{"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2"};
        QTest::newRow("ipv4 first") << QStringList{"192.0.2.1", "2001:db8::1", "192.0.2.2"}
                                    << QStringList{"192.0.2.1", "2001:db8::1", "192.0.2.2"};
        QTest::newRow("one ipv6 among many ipv4")
            << QStringList{"192.0.2.1", "192.0.2.2", "192.0.2.3", "::1"}
            << QStringList{"192.0.2.1", "::1", "192.0.2.2", "192.0.2.3"};
        QTest::newRow("mapped ipv4 counts as ipv6") << QStringList{"::ffff:192.0.2.1", "192.0.2.2"}
                                                    << QStringList{"::ffff:192.0.2.1", "192.0.2.2"};
        QTest::newRow("non-numeric left out")
            << QStringList{"scores.example.org", "192.0.2.1", "[::1]", "", "2001:db8::1"}
            << QStringList{"192.0.2.1", "2001:db8::1"};
        QTest::newRow("duplicates kept") << QStringList{"127.0.0.2", "127.0.0.2", "127.0.0.1"}
                                         << QStringList{"127.0.0.2", "127.0.0.2", "127.0.0.1"};
    }

    void order()
    {
        QFETCH(QStringList, resolved);
        QFETCH(QStringList, tried);
        std::vector<std::string> addresses;
        for (const QString& address : resolved)
            addresses.push_back(address.toStdString());
        QStringList order;
        for (const std::string& address : ConnectOrder(addresses))
            order << QString::fromStdString(address);
        QCOMPARE(order, tried);
    }
};

QTEST_GUILESS_MAIN(TestAddressOrder)
#include "tst_AddressOrder.moc"
