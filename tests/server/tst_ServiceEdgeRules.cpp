// The decisions the service's edge makes about a connection or a request
// before it is handled, each a table: the address ranges of --proxy-from and
// --metrics-from, the PROXY protocol header, the real client behind trusted
// proxies, the Host field, the marks of a post made by a web page, the
// /metrics page and the log line in both forms.
#include "server/http/AddressRange.h"
#include "server/http/ForwardedClient.h"
#include "server/http/ProxyHeader.h"
#include "server/http/RequestRules.h"
#include "server/http/ServiceMetrics.h"
#include "server/log/JsonLog.h"
#include "server/store/WriterState.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <string>

namespace
{

// Uses the overload of make_address that throws, so a mistyped address in a table ends in an
// exception instead of a wrong comparison.
net::ip::address Address(const QString& text)
{
    return net::ip::make_address(text.toStdString());
}

// A request parsed from its head, as the service gets it.
Request Parsed(const std::string& head)
{
    http::request_parser<http::string_body> parser;
    beast::error_code error;
    parser.put(net::buffer(head), error);
    // need_more only says that the message is not complete yet; the fields read so far are still
    // in what release() hands over. Any other error means that a table row holds text the parser
    // rejects, so the whole run is aborted rather than the rule being tested on half a request.
    if (error && error != http::error::need_more)
        qFatal("the test's request does not parse: %s", error.message().c_str());
    return parser.release();
}

std::vector<AddressRange> Ranges(const QStringList& texts)
{
    std::vector<AddressRange> ranges;
    // The result is dereferenced unchecked, so the texts given here must be ranges that parse.
    for (const QString& text : texts)
        ranges.push_back(*ParseAddressRange(text.toStdString()));
    return ranges;
}

// Builds a binary PROXY header: 12 signature bytes, one byte for version and command, one for the
// family, two for the block's length, then the block. The fixed part is thus 16 bytes. The command
// must fit in four bits and the block must stay below 65536 bytes, or the fields written here no
// longer describe it.
std::string V2Header(unsigned char command, unsigned char family, const std::string& block)
{
    // The explicit count is needed because the signature holds a zero byte after its first four;
    // without it the string would end there.
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    // The high half of the byte is version 2 and the low half the command, so command 1 gives 0x21
    // and command 0 gives 0x20.
    header += static_cast<char>(0x20 | command);
    header += static_cast<char>(family);
    // The length goes out high byte first: a block of 2000 bytes, 0x07D0, is written as 07 D0.
    header += static_cast<char>(block.size() >> 8);
    header += static_cast<char>(block.size() & 0xFF);
    return header + block;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot it is named after, which then runs once per row. Renaming one of a pair without the
// other breaks that link. The class is declared in a .cpp file, so the .moc include at the end is
// needed to build it.
class TestServiceEdgeRules : public QObject
{
    Q_OBJECT

private slots:
    void ranges_data();
    void ranges();
    void proxyHeaders_data();
    void proxyHeaders();
    void forwardedClients_data();
    void forwardedClients();
    void hostRule_data();
    void hostRule();
    void crossSiteRule_data();
    void crossSiteRule();
    void metricsPage();
    void logLines_data();
    void logLines();
};

void TestServiceEdgeRules::ranges_data()
{
    QTest::addColumn<QString>("range"); // "" when it must not parse
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("inside");
    QTest::newRow("IPv4 /8 inside") << "10.0.0.0/8"
                                    << "10.200.3.4" << true;
    QTest::newRow("IPv4 /8 outside") << "10.0.0.0/8"
                                     << "11.0.0.1" << false;
    QTest::newRow("IPv4 /23 edge") << "192.0.2.0/23"
                                   << "192.0.3.255" << true;
    QTest::newRow("IPv4 /23 past") << "192.0.2.0/23"
                                   << "192.0.4.0" << false;
    // An address without a prefix stands for a range of just that address.
    QTest::newRow("bare address") << "127.0.0.1"
                                  << "127.0.0.1" << true;
    QTest::newRow("bare address, other") << "127.0.0.1"
                                         << "127.0.0.2" << false;
    QTest::newRow("/0 takes all IPv4") << "0.0.0.0/0"
                                       << "203.0.113.9" << true;
    // A socket that takes both families reports an IPv4 peer in the mapped form ::ffff:a.b.c.d. It
    // must match IPv4 ranges as the plain address would.
    QTest::newRow("IPv4 range, mapped peer") << "127.0.0.0/8"
                                             << "::ffff:127.0.0.5" << true;
    QTest::newRow("IPv6 /64") << "2001:db8:1:2::/64"
                              << "2001:db8:1:2:ffff::1" << true;
    QTest::newRow("IPv6 /64, next") << "2001:db8:1:2::/64"
                                    << "2001:db8:1:3::1" << false;
    // Even the range of all IPv6 addresses does not take in an IPv4 peer, so the two families stay
    // apart.
    QTest::newRow("IPv6 range, IPv4 peer") << "::/0"
                                           << "127.0.0.1" << false;
    QTest::newRow("mapped range") << "::ffff:10.0.0.0/104"
                                  << "10.1.1.1" << true;
    QTest::newRow("bits set past the prefix") << ""
                                              << "10.0.0.1" << false;
    QTest::newRow("prefix too long") << ""
                                     << "10.0.0.1" << false;
}

void TestServiceEdgeRules::ranges()
{
    QFETCH(QString, range);
    QFETCH(QString, address);
    QFETCH(bool, inside);
    // An empty range marks a row about texts that must be refused; the texts are listed here and
    // the row's address and inside go unused.
    if (range.isEmpty()) {
        // The first has a bit set after its 8 prefix bits, the second a prefix longer than the 32
        // bits of IPv4. The others have no prefix after the slash, text after the number, and a
        // name in place of an address.
        QVERIFY(!ParseAddressRange("10.0.0.1/8"));
        QVERIFY(!ParseAddressRange("10.0.0.0/33"));
        QVERIFY(!ParseAddressRange("10.0.0.0/"));
        QVERIFY(!ParseAddressRange("10.0.0.0/8x"));
        QVERIFY(!ParseAddressRange("example.org"));
        return;
    }
    const auto parsed = ParseAddressRange(range.toStdString());
    // QVERIFY leaves the function when it fails, which is what makes the dereference below sound.
    QVERIFY(parsed);
    QCOMPARE(InRange(*parsed, Address(address)), inside);
}

void TestServiceEdgeRules::proxyHeaders_data()
{
    // A std::string keeps the zero bytes and the bytes past ASCII that the binary headers contain.
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("source"); // "" for none
    using Kind = ProxyParse::Kind;
    const auto kind = [](Kind k) { return static_cast<int>(k); };
    const std::string v4 = "PROXY TCP4 198.51.100.7 10.0.0.1 56324 8417\r\n";
    // The start of a request follows the header. The expected length is 45, the header alone, so
    // that the caller can tell where the request begins.
    QTest::newRow("v1 TCP4") << v4 + "GET / HTTP/1.1\r\n"
                             << kind(Kind::Parsed) << int(v4.size()) << "198.51.100.7";
    const std::string v6 = "PROXY TCP6 2001:db8::7 2001:db8::1 56324 8417\r\n";
    QTest::newRow("v1 TCP6") << v6 << kind(Kind::Parsed) << int(v6.size()) << "2001:db8::7";
    // After UNKNOWN the rest of the line is passed over without being read as addresses. The 24
    // bytes include the CR LF, and no source comes out.
    QTest::newRow("v1 UNKNOWN") << std::string("PROXY UNKNOWN ffff 1 2\r\n") << kind(Kind::Parsed)
                                << 24 << "";
    QTest::newRow("v1 half") << v4.substr(0, 20) << kind(Kind::NeedMore) << 0 << "";
    // These three bytes can still grow into "PROXY", so no verdict is possible yet. The next row
    // differs from it at the second byte and is settled as an ordinary request.
    QTest::newRow("v1 first bytes") << std::string("PRO") << kind(Kind::NeedMore) << 0 << "";
    QTest::newRow("plain request")
        << std::string("POST / HTTP/1.0\r\n") << kind(Kind::NotProxy) << 0 << "";
    QTest::newRow("v1 family of the other address")
        << std::string("PROXY TCP4 2001:db8::7 10.0.0.1 1 2\r\n") << kind(Kind::Malformed) << 0
        << "";
    // 65536 is one more than the largest port.
    QTest::newRow("v1 bad port") << std::string("PROXY TCP4 1.2.3.4 5.6.7.8 65536 1\r\n")
                                 << kind(Kind::Malformed) << 0 << "";
    QTest::newRow("v1 two spaces")
        << std::string("PROXY TCP4  1.2.3.4 5.6.7.8 1 1\r\n") << kind(Kind::Malformed) << 0 << "";
    QTest::newRow("v1 bare LF") << std::string("PROXY TCP4 1.2.3.4 5.6.7.8 1 1\n")
                                << kind(Kind::Malformed) << 0 << "";
    // 11 bytes and 100 digits make 111 without a line end. The line can no longer become valid, so
    // the answer is Malformed and not NeedMore, which would keep the reader waiting.
    QTest::newRow("v1 line over 107 bytes")
        << "PROXY TCP4 " + std::string(100, '1') << kind(Kind::Malformed) << 0 << "";
    QTest::newRow("v1 other protocol")
        << std::string("PROXY UDP4 1.2.3.4 5.6.7.8 1 1\r\n") << kind(Kind::Malformed) << 0 << "";
    const std::string v2v4 =
        V2Header(1, 0x11, std::string("\xC6\x33\x64\x07\x0A\x00\x00\x01\xDC\x04\x20\xE1", 12));
    QTest::newRow("v2 TCP4") << v2v4 + "GET" << kind(Kind::Parsed) << int(v2v4.size())
                             << "198.51.100.7";
    // Two IPv6 addresses of 16 bytes and two ports of 2 bytes make 36. The first 16 bytes are the
    // source, set below to 2001:db8::7; the destination and the ports stay zero.
    std::string block6(36, '\0');
    block6[0] = '\x20';
    block6[1] = '\x01';
    block6[2] = '\x0d';
    block6[3] = '\xb8';
    block6[15] = '\x07';
    const std::string v2v6 = V2Header(1, 0x21, block6 + "\x04\x00\x01X"); // with a TLV
    QTest::newRow("v2 TCP6 with a TLV")
        << v2v6 << kind(Kind::Parsed) << int(v2v6.size()) << "2001:db8::7";
    // LOCAL is sent by the proxy on its own behalf, so there is no address block: the header is
    // the 16 fixed bytes and yields no source.
    const std::string local = V2Header(0, 0x00, "");
    QTest::newRow("v2 LOCAL") << local << kind(Kind::Parsed) << 16 << "";
    // 20 bytes hold the fixed part and 4 of the 12 block bytes it announces, so 8 are still to
    // come.
    QTest::newRow("v2 half") << v2v4.substr(0, 20) << kind(Kind::NeedMore) << 0 << "";
    QTest::newRow("v2 signature only") << v2v4.substr(0, 12) << kind(Kind::NeedMore) << 0 << "";
    QTest::newRow("v2 version 3") <<
        [&] {
            std::string bad = v2v4;
            // Byte 12 is the first after the signature. 0x31 keeps command 1 and changes only the
            // version to 3.
            bad[12] = '\x31';
            return bad;
        }() << kind(Kind::Malformed)
                                  << 0 << "";
    // 6 bytes cannot hold the 12 that two IPv4 addresses and their ports take. The block is as
    // long as its length field says, so waiting for more would not help.
    QTest::newRow("v2 TCP4 block too short")
        << V2Header(1, 0x11, std::string(6, '\1')) << kind(Kind::Malformed) << 0 << "";
    // All 2000 announced bytes are present, so the refusal comes from the size and not from
    // missing data.
    QTest::newRow("v2 over the cap")
        << V2Header(1, 0x11, std::string(2000, '\1')) << kind(Kind::Malformed) << 0 << "";
}

void TestServiceEdgeRules::proxyHeaders()
{
    QFETCH(std::string, bytes);
    QFETCH(int, kind);
    QFETCH(int, length);
    QFETCH(QString, source);
    const ProxyParse parsed = ParseProxyHeader(bytes);
    QCOMPARE(static_cast<int>(parsed.kind), kind);
    // Length and source are compared only for a parsed header; in the other rows the 0 and "" are
    // just fillers.
    if (parsed.kind != ProxyParse::Kind::Parsed)
        return;
    QCOMPARE(int(parsed.length), length);
    // A missing source becomes a null QString, which compares equal to the "" in the table.
    QCOMPARE(parsed.source ? QString::fromStdString(parsed.source->to_string()) : QString(),
             source);
}

void TestServiceEdgeRules::forwardedClients_data()
{
    QTest::addColumn<std::string>("fields"); // header lines
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("client");
    const QString proxy = "10.0.0.1";
    QTest::newRow("no header: the peer") << std::string() << proxy << proxy;
    QTest::newRow("one client") << std::string("X-Forwarded-For: 198.51.100.7\r\n") << proxy
                                << "198.51.100.7";
    QTest::newRow("a forged entry before it")
        << std::string("X-Forwarded-For: 1.1.1.1, 198.51.100.7\r\n") << proxy << "198.51.100.7";
    QTest::newRow("through two trusted proxies")
        << std::string("X-Forwarded-For: 1.1.1.1, 198.51.100.7, 10.0.0.9\r\n") << proxy
        << "198.51.100.7";
    // Repeated lines count as one list in the order they came, so the last entry of the second
    // line is looked at first.
    QTest::newRow("two lines join")
        << std::string("X-Forwarded-For: 1.1.1.1\r\nX-Forwarded-For: 198.51.100.8\r\n") << proxy
        << "198.51.100.8";
    QTest::newRow("with a port") << std::string("X-Forwarded-For: 198.51.100.7:4711\r\n") << proxy
                                 << "198.51.100.7";
    QTest::newRow("IPv6") << std::string("X-Forwarded-For: 2001:db8::7\r\n") << proxy
                          << "2001:db8::7";
    // The walk ends at an entry it cannot read. It must not skip to the address on its left, since
    // nobody trusted vouches for that one.
    QTest::newRow("garbage last: the peer")
        << std::string("X-Forwarded-For: 198.51.100.7, nonsense\r\n") << proxy << proxy;
    QTest::newRow("garbage behind a trusted hop: that hop")
        << std::string("X-Forwarded-For: nonsense, 10.0.0.9\r\n") << proxy << "10.0.0.9";
    QTest::newRow("all trusted: the leftmost")
        << std::string("X-Forwarded-For: 10.0.0.8, 10.0.0.9\r\n") << proxy << "10.0.0.8";
    QTest::newRow("Forwarded") << std::string("Forwarded: for=198.51.100.7;proto=http\r\n") << proxy
                               << "198.51.100.7";
    QTest::newRow("Forwarded quoted IPv6 with port")
        << std::string("Forwarded: for=1.1.1.1, for=\"[2001:db8:cafe::17]:4711\"\r\n") << proxy
        << "2001:db8:cafe::17";
    // Brackets and colons are not allowed in an unquoted Forwarded value, so this is treated as
    // unreadable and the peer stands.
    QTest::newRow("Forwarded unquoted IPv6: not believed")
        << std::string("Forwarded: for=[2001:db8::17]\r\n") << proxy << proxy;
    QTest::newRow("Forwarded obfuscated")
        << std::string("Forwarded: for=_hidden\r\n") << proxy << proxy;
    // Forwarded wins when both headers are present, even though it comes second here.
    QTest::newRow("Forwarded before X-Forwarded-For")
        << std::string("X-Forwarded-For: 198.51.100.1\r\nForwarded: for=198.51.100.2\r\n") << proxy
        << "198.51.100.2";
    // An element describes a single hop, so two for= in it are ambiguous and neither is taken.
    QTest::newRow("Forwarded, two for= in one element")
        << std::string("Forwarded: for=198.51.100.2;for=198.51.100.3\r\n") << proxy << proxy;
}

void TestServiceEdgeRules::forwardedClients()
{
    QFETCH(std::string, fields);
    QFETCH(QString, peer);
    QFETCH(QString, client);
    const Request request = Parsed("GET / HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n");
    const auto trusted = Ranges({"10.0.0.0/24"});
    QCOMPARE(QString::fromStdString(ForwardedClientOf(request, Address(peer), trusted).to_string()),
             client);
}

void TestServiceEdgeRules::hostRule_data()
{
    QTest::addColumn<std::string>("head");
    QTest::addColumn<bool>("refused");
    // Closes the head with the blank line, so each non-empty fields text must end in its own CR
    // LF.
    const auto get = [](const std::string& version, const std::string& fields) {
        return "GET / " + version + "\r\n" + fields + "\r\n";
    };
    QTest::newRow("1.1 name") << get("HTTP/1.1", "Host: scores.example.org\r\n") << false;
    QTest::newRow("1.1 name and port") << get("HTTP/1.1", "Host: localhost:8417\r\n") << false;
    QTest::newRow("1.1 IPv4") << get("HTTP/1.1", "Host: 127.0.0.1:8417\r\n") << false;
    QTest::newRow("1.1 IPv6") << get("HTTP/1.1", "Host: [::1]:8417\r\n") << false;
    QTest::newRow("1.1 none") << get("HTTP/1.1", "") << true;
    QTest::newRow("1.1 two") << get("HTTP/1.1", "Host: a\r\nHost: b\r\n") << true;
    QTest::newRow("1.1 empty") << get("HTTP/1.1", "Host: \r\n") << true;
    QTest::newRow("1.1 with a path") << get("HTTP/1.1", "Host: a/b\r\n") << true;
    QTest::newRow("1.1 with a user") << get("HTTP/1.1", "Host: u@a\r\n") << true;
    QTest::newRow("1.1 port not a number") << get("HTTP/1.1", "Host: a:80x\r\n") << true;
    // Without brackets the colons of the address cannot be told from the one before a port.
    QTest::newRow("1.1 bare IPv6") << get("HTTP/1.1", "Host: ::1\r\n") << true;
    QTest::newRow("1.1 broken IPv6") << get("HTTP/1.1", "Host: [::g]\r\n") << true;
    // HTTP/1.0 does not require Host, so its absence is fine. Once the field is there, the two
    // rows below hold it to the same rules as in 1.1: one line, with a valid value.
    QTest::newRow("1.0 none") << get("HTTP/1.0", "") << false;
    QTest::newRow("1.0 two") << get("HTTP/1.0", "Host: a\r\nHost: b\r\n") << true;
    QTest::newRow("1.0 invalid") << get("HTTP/1.0", "Host: a b\r\n") << true;
}

void TestServiceEdgeRules::hostRule()
{
    QFETCH(std::string, head);
    QFETCH(bool, refused);
    QCOMPARE(HostFault(Parsed(head)).has_value(), refused);
}

void TestServiceEdgeRules::crossSiteRule_data()
{
    QTest::addColumn<std::string>("fields");
    QTest::addColumn<bool>("refused");
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    QTest::newRow("the program's fields") << form << false;
    QTest::newRow("no content type") << std::string() << false;
    QTest::newRow("form type, any case, a charset")
        << std::string("Content-Type: Application/X-WWW-Form-URLencoded; charset=UTF-8\r\n")
        << false;
    QTest::newRow("Origin") << "Origin: https://evil.example\r\n" + form << true;
    // Browsers send "null" when they hide the page's origin, so the presence of the field decides
    // and not its value.
    QTest::newRow("Origin null") << "Origin: null\r\n" + form << true;
    QTest::newRow("Sec-Fetch-Site cross-site") << "Sec-Fetch-Site: cross-site\r\n" + form << true;
    // Same-origin is refused as well; of the values tried here only none passes, which a browser
    // sends when the user and not a page started the request.
    QTest::newRow("Sec-Fetch-Site same-origin") << "Sec-Fetch-Site: same-origin\r\n" + form << true;
    QTest::newRow("Sec-Fetch-Site none") << "Sec-Fetch-Site: none\r\n" + form << false;
    // A web form can post text/plain and multipart bodies without asking the server first, so a
    // content type, when given, has to be the urlencoded one.
    QTest::newRow("text/plain") << std::string("Content-Type: text/plain\r\n") << true;
    QTest::newRow("multipart") << std::string("Content-Type: multipart/form-data; boundary=x\r\n")
                               << true;
    // Two lines are refused even though both name the allowed type.
    QTest::newRow("two content types") << form + form << true;
}

void TestServiceEdgeRules::crossSiteRule()
{
    QFETCH(std::string, fields);
    QFETCH(bool, refused);
    const Request request =
        Parsed("POST /morvik/highscores.pl HTTP/1.0\r\nHost: x\r\n" + fields + "\r\n");
    const auto fault = CrossSiteFault(request);
    QCOMPARE(fault.has_value(), refused);
    // The reason has to be a single line that says something.
    if (fault)
        QVERIFY(!fault->empty() && fault->find('\n') == std::string_view::npos);
}

void TestServiceEdgeRules::metricsPage()
{
    ServiceMetrics metrics;
    metrics.CountRequest(ServiceMetrics::Route::Home, 200);
    metrics.CountRequest(ServiceMetrics::Route::Home, 200);
    metrics.CountRequest(ServiceMetrics::Route::Add, 429);
    // Status 418 is expected under code="other" on the page, so an unusual status does not get a
    // label of its own.
    metrics.CountRequest(ServiceMetrics::Route::Other, 418);
    metrics.CountStored();
    metrics.CountRefused(ServiceMetrics::Refusal::CrossSite);
    metrics.ConnectionOpened();
    CommitHistogram commits;
    commits.Record(std::chrono::microseconds(700));   // first bucket
    commits.Record(std::chrono::microseconds(30000)); // 0.05
    // The three commits give running totals, since each bucket also counts those below it: 1 up to
    // 0.001 and still 1 at 0.025, 2 from 0.05 to 5, and 3 only at +Inf.
    commits.Record(std::chrono::seconds(9));          // past the last bound
    // The histogram is handed over by pointer, so it has to live until Render returns.
    const std::string page =
        metrics.Render({.queuedScores = 3, .rateLimitEntries = 5, .commits = &commits});
    const QString text = QString::fromStdString(page);
    // The line feed closing each entry pins the end of the value, so that "1" does not match the
    // start of "10". The busy line shows that a reason never counted is still printed, with 0.
    const QStringList expected = {
        "quelvarin_http_requests_total{route=\"home\",code=\"200\"} 2\n",
        "quelvarin_http_requests_total{route=\"add\",code=\"429\"} 1\n",
        "quelvarin_http_requests_total{route=\"other\",code=\"other\"} 1\n",
        "quelvarin_adds_stored_total 1\n",
        "quelvarin_adds_refused_total{reason=\"cross_site\"} 1\n",
        "quelvarin_adds_refused_total{reason=\"busy\"} 0\n",
        "quelvarin_writer_queued_scores 3\n",
        "quelvarin_commit_duration_seconds_bucket{le=\"0.001\"} 1\n",
        "quelvarin_commit_duration_seconds_bucket{le=\"0.025\"} 1\n",
        "quelvarin_commit_duration_seconds_bucket{le=\"0.05\"} 2\n",
        "quelvarin_commit_duration_seconds_bucket{le=\"5\"} 2\n",
        "quelvarin_commit_duration_seconds_bucket{le=\"+Inf\"} 3\n",
        "quelvarin_commit_duration_seconds_count 3\n",
        "quelvarin_connections_open 1\n",
        "quelvarin_rate_limit_entries 5\n",
        "quelvarin_database_reachable 1\n",
    };
    for (const QString& line : expected)
        QVERIFY2(text.contains(line), qPrintable(line + " not in:\n" + text));
    // 0.0007 + 0.03 + 9 seconds. No line feed is asked for here, so further digits after these do
    // not fail the test.
    QVERIFY(text.contains("quelvarin_commit_duration_seconds_sum 9.0307"));
    QVERIFY(page.ends_with('\n'));
}

void TestServiceEdgeRules::logLines_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    QTest::newRow("plain") << "/morvik/highscores.pl?op=show"
                           << "";
    QTest::newRow("quotes and backslashes") << "/\"x\\y\""
                                            << "a \"reason\"";
    QTest::newRow("control bytes and a line feed") << "/a\x01\nb"
                                                   << "";
    // These two bytes are not valid UTF-8, though JSON text must be, so the renderer cannot just
    // copy them.
    QTest::newRow("bytes past ASCII") << QString::fromLatin1("/\xE9\xFF") << "";
}

void TestServiceEdgeRules::logLines()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    // Turns each character into one byte, which works because the targets stay within Latin-1.
    const std::string bytes = target.toLatin1().toStdString();
    const std::string why = reason.toStdString();
    std::vector<LogField> fields = {{"client", "198.51.100.7"}, {"method", "GET", true},
                                    {"target", bytes, true},    {"status", "400"},
                                    {"bytes", "17"},            {"duration", "1234us"}};
    // The field is left out altogether when there is no reason, which the contains("reason") check
    // below relies on.
    if (!why.empty())
        fields.push_back({"reason", why});
    // 2027-01-03T16:00:00Z
    const LogLine line{1798992000, true, fields};
    const std::string json = RenderJson(line);
    QVERIFY(json.ends_with("}"));
    // One entry is one line, also for the target with a line feed in it, which has to be escaped.
    QCOMPARE(std::count(json.begin(), json.end(), '\n'), 0);
    QJsonParseError error;
    const QJsonObject object =
        QJsonDocument::fromJson(QByteArray::fromStdString(json), &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(object["time"].toString(), "2027-01-03T16:00:00Z");
    QCOMPARE(object["client"].toString(), "198.51.100.7");
    QCOMPARE(object["method"].toString(), "GET");
    QCOMPARE(object["target"].toString(), target); // bytes past ASCII as Latin-1 characters
    // The status is written as a number, not as a string of digits.
    QVERIFY(object["status"].isDouble());
    QCOMPARE(object["status"].toInt(), 400);
    QCOMPARE(object["bytes"].toInt(), 17);
    // "1234us" loses its unit, which moves into the key: duration_us with the number 1234, and no
    // plain duration beside it.
    QCOMPARE(object["duration_us"].toInt(), 1234);
    QVERIFY(!object.contains("duration"));
    QCOMPARE(object.contains("reason"), !reason.isEmpty());
    // A missing key reads as an empty string, so this holds for the rows without a reason too.
    QCOMPARE(object["reason"].toString(), reason);

    const std::string text = RenderText(line);
    QCOMPARE(std::count(text.begin(), text.end(), '\n'), 0);
    // The text form gives the values in field order without their names. The target is checked
    // only up to its first slash, because the rest may be escaped; the values after it are looked
    // for separately below.
    QVERIFY2(QString::fromStdString(text).startsWith("2027-01-03T16:00:00Z 198.51.100.7 GET /"),
             text.c_str());
    QVERIFY2(text.find(" 400 17 1234us") != std::string::npos, text.c_str());
}

// Runs without a GUI application object, so the test needs no display.
QTEST_GUILESS_MAIN(TestServiceEdgeRules)
#include "tst_ServiceEdgeRules.moc"
