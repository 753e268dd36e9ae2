// The highscore request without the network: the check code, the body, the form encoding
// and the Windows-1250 bytes of a nick.

#include "protocol/FormEncoding.h"
#include "protocol/Random.h"
#include "protocol/ScrambleNick.h"
#include "protocol/SubmissionBody.h"
#include "protocol/Win1250.h"

#include <QtTest>

#include <string>

#if __has_include(<iconv.h>)
#include <iconv.h>
#endif

namespace
{

// The size is passed along so that a NUL byte does not end the copy.
QByteArray bytes(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The pairs of a check code: its characters without every third one.
std::string Pairs(const std::string& code)
{
    std::string pairs;
    // Positions 2, 5, 8 and so on hold the digits: "4D04E14F2" gives "4D4E4F".
    for (std::size_t i = 0; i < code.size(); ++i)
        if (i % 3 != 2)
            pairs += code[i];
    return pairs;
}

// Looks only at the positions that Pairs leaves out. An empty code passes, having no digit to
// reject.
bool DigitsAreDecimal(const std::string& code)
{
    for (std::size_t i = 2; i < code.size(); i += 3)
        if (code[i] < '0' || code[i] > '9')
            return false;
    return true;
}

// A digit source that hands out 0, 1, 2 ... 9, 0, 1 ...
std::function<int()> Counting()
{
    // The counter lives inside the closure, so each call of Counting starts a fresh sequence at 0.
    return [next = 0]() mutable { return next++ % 10; };
}

// The Windows-1250 bytes of the Polish letters ąćęłńóśźż and ĄŁ.
const std::string PolishUtf8 = "\u0105\u0107\u0119\u0142\u0144\u00f3\u015b\u017a\u017c\u0104\u0141";
// One byte for each letter, in the same order as PolishUtf8; the win1250 test compares the two
// strings as a pair.
const std::string PolishBytes = "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF\xA5\xA3";

} // namespace

// Follows a nick through the request in both directions: UTF-8 to Windows-1250, bytes to check
// code, and nick, speed and code to a form-encoded body that is then split and decoded again.
// Expected values are literals wherever possible, so the encoder and decoder cannot agree on a
// shared mistake. The digits in a check code come from the process-wide Random generator; tests
// that do not control it compare only the pairs and the range of the digits.
class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before the first test, so the random digits repeat from run to run.
    void initTestCase() { Random::Seed(20050226); }

    void workedExample()
    {
        // abc at 300 dpm: key 44 (2C), pairs 4D 4E 4F, a digit after each.
        const std::string code = ScrambleNick("abc", 300, Counting());
        QCOMPARE(bytes(code), QByteArray("4D04E14F2"));
        // Without a digit source the digits are random, so from here only the length, the pairs
        // and the digit range can be checked.
        const std::string real = ScrambleNick("abc", 300);
        QCOMPARE(real.size(), std::size_t{9});
        QCOMPARE(bytes(Pairs(real)), QByteArray("4D4E4F"));
        QVERIFY(DigitsAreDecimal(real));
        QCOMPARE(bytes(ComposeSubmissionBody("abc", 300, code)),
                 QByteArray("op=add&nick=abc&speed=300&time=4D04E14F2"));
    }

    void checkCode_data()
    {
        QTest::addColumn<QByteArray>("nick");
        QTest::addColumn<int>("speed");
        QTest::addColumn<QByteArray>("pairs");
        // The key is the speed modulo 256: 44, 300 - 256 and 556 - 512 are all 44, so these three
        // rows share their pairs.
        QTest::newRow("abc 44") << QByteArray("abc") << 44 << QByteArray("4D4E4F");
        QTest::newRow("abc 300") << QByteArray("abc") << 300 << QByteArray("4D4E4F");
        QTest::newRow("abc 556") << QByteArray("abc") << 556 << QByteArray("4D4E4F");
        // The key is 97, the code of "a", so the first XOR gives 0. It must still be written as
        // two digits, "00"; the comma gives 2C xor 61 = 4D.
        QTest::newRow("byte equal to key") << QByteArray("a,") << 97 << QByteArray("004D");
        QTest::newRow("comma at 44") << QByteArray(",") << 44 << QByteArray("00");
        QTest::newRow("speed 0") << QByteArray("Az") << 0 << QByteArray("417A");
        // The explicit length 2 keeps the NUL byte in the nick. FF xor FF is 00, and 00 xor FF is
        // FF.
        QTest::newRow("speed 255") << QByteArray("\xFF\x00", 2) << 255 << QByteArray("00FF");
        // 256 wraps to key 0, which leaves the bytes as they are: 41 and 7A, as at speed 0.
        QTest::newRow("speed 256") << QByteArray("Az") << 256 << QByteArray("417A");
        // The low byte of the largest int is FF, so "A" becomes 41 xor FF = BE.
        QTest::newRow("largest speed") << QByteArray("A") << 2147483647 << QByteArray("BE");
        QTest::newRow("empty") << QByteArray() << 300 << QByteArray();
        // The code is made from the raw nick and not from its form encoding: the blank is 20 xor
        // 2C = 0C, with no trace of a "+".
        QTest::newRow("unencoded specials")
            << QByteArray("a b&c=d+e%") << 300 << QByteArray("4D0C4E0A4F1148074909");
        // Bytes above 7F must be taken as unsigned. B9 xor 2C is 95, and a sign-extended char
        // would print more than two digits.
        QTest::newRow("polish 300") << QByteArray::fromStdString(PolishBytes) << 300
                                    << QByteArray("95CAC69FDDDFB0B393898F");
        QTest::newRow("polish 0") << QByteArray::fromStdString(PolishBytes) << 0
                                  << QByteArray("B9E6EAB3F1F39C9FBFA5A3");
    }

    void checkCode()
    {
        QFETCH(QByteArray, nick);
        QFETCH(int, speed);
        QFETCH(QByteArray, pairs);
        const std::string code = ScrambleNick(nick.toStdString(), speed);
        // Two hex digits and one decimal digit for each byte of the nick; zero bytes give an empty
        // code.
        QCOMPARE(code.size(), static_cast<std::size_t>(nick.size()) * 3);
        QCOMPARE(bytes(Pairs(code)), pairs);
        QVERIFY(DigitsAreDecimal(code));
        // The digits differ from call to call, so the match has to hold whatever they are.
        QVERIFY(CheckCodeMatches(nick.toStdString(), speed, code));
    }

    void fifteenCharacters()
    {
        const std::string nick = "ABCDEFGHIJKLMNO";
        const std::string first = ScrambleNick(nick, 300);
        const std::string second = ScrambleNick(nick, 300);
        QCOMPARE(first.size(), std::size_t{45});
        // The pairs depend only on nick and speed; the digits are all that may differ between the
        // two codes.
        QCOMPARE(Pairs(first), Pairs(second));
        // Fifteen digits alike twice happens once in 10^15 runs.
        QVERIFY(first != second);
    }

    void emptyNick()
    {
        QCOMPARE(bytes(ScrambleNick("", 300)), QByteArray());
        // Empty values keep their names and "=", so the body has its four fields even here.
        QCOMPARE(bytes(ComposeSubmissionBody("", 0, "")), QByteArray("op=add&nick=&speed=0&time="));
    }

    void digitsComeFromTheProcessGenerator()
    {
        // The same seed is set twice to replay one sequence. ScrambleNick must draw exactly one
        // Below(10) per character, in order, and nothing else from the generator, or the digits
        // shift against the expected ones.
        Random::Seed(7);
        const std::string code = ScrambleNick("abcdefghij", 300);
        Random::Seed(7);
        std::string expected;
        for (int i = 0; i < 10; ++i)
            expected += static_cast<char>('0' + Random::Below(10));
        std::string digits;
        for (std::size_t i = 2; i < code.size(); i += 3)
            digits += code[i];
        QCOMPARE(bytes(digits), bytes(expected));
    }

    void body_data()
    {
        QTest::addColumn<QByteArray>("nick");
        QTest::addColumn<int>("speed");
        QTest::addColumn<QByteArray>("nickField");
        QTest::newRow("letters and digits")
            << QByteArray("Morvik2005") << 412 << QByteArray("Morvik2005");
        QTest::newRow("space") << QByteArray("a b") << 1 << QByteArray("a+b");
        QTest::newRow("ampersand") << QByteArray("a&b") << 1 << QByteArray("a%26b");
        QTest::newRow("equals") << QByteArray("a=b") << 1 << QByteArray("a%3Db");
        QTest::newRow("plus") << QByteArray("a+b") << 1 << QByteArray("a%2Bb");
        QTest::newRow("percent") << QByteArray("100%") << 1 << QByteArray("100%25");
        QTest::newRow("all at once")
            << QByteArray("a b&c=d+e%") << 300 << QByteArray("a+b%26c%3Dd%2Be%25");
        // These four marks stay as they are in form encoding.
        QTest::newRow("unreserved") << QByteArray("*-._") << 1 << QByteArray("*-._");
        // The tilde is escaped here, although percent-encoding in URLs leaves it alone.
        QTest::newRow("others") << QByteArray("~!/?#'\"") << 1
                                << QByteArray("%7E%21%2F%3F%23%27%22");
        // The escapes carry the Windows-1250 bytes, one for each letter, and not the two UTF-8
        // bytes.
        QTest::newRow("polish") << QByteArray::fromStdString(PolishBytes) << 300
                                << QByteArray("%B9%E6%EA%B3%F1%F3%9C%9F%BF%A5%A3");
    }

    void body()
    {
        QFETCH(QByteArray, nick);
        QFETCH(int, speed);
        QFETCH(QByteArray, nickField);
        const std::string code = ScrambleNick(nick.toStdString(), speed);
        const std::string body = ComposeSubmissionBody(nick.toStdString(), speed, code);
        // Built by hand from the literal nick field, so FormEncode does not supply its own
        // expected value.
        const QByteArray expected = "op=add&nick=" + nickField +
                                    "&speed=" + QByteArray::number(speed) + "&time=" + bytes(code);
        QCOMPARE(bytes(body), expected);
        // Always exactly four fields, each one name and one value.
        const QList<QByteArray> fields = bytes(body).split('&');
        // This also guards the indexes 1 and 3 used below. A raw "&" from the nick would raise the
        // count, and a raw "=" would fail the next check.
        QCOMPARE(fields.size(), 4);
        for (const QByteArray& field : fields)
            QCOMPARE(field.count('='), 1);
        // The nick field decodes to the very bytes the check code was made from.
        const auto decoded = FormDecode(fields[1].mid(5).toStdString());
        // The text decoded is what follows "nick=", five characters in; an empty result must stop
        // the test before it is dereferenced.
        QVERIFY(decoded.has_value());
        QCOMPARE(bytes(*decoded), nick);
        // "time=" is five characters long too. This is the receiver's view: nick and code both
        // come out of the body.
        QVERIFY(CheckCodeMatches(*decoded, speed, fields[3].mid(5).toStdString()));
        // Pure ASCII: Content-Length is this size.
        for (const char c : body)
            QVERIFY(static_cast<unsigned char>(c) < 0x80);
    }

    void encodeEveryByte()
    {
        // An int counter is needed: an unsigned char would wrap at 255 and never end the loop. It
        // also hands std::isalnum a value from 0 to 255, as that function requires.
        for (int byte = 0; byte < 256; ++byte) {
            const std::string one(1, static_cast<char>(byte));
            const std::string encoded = FormEncode(one);
            const bool stays =
                std::isalnum(byte) || byte == '*' || byte == '-' || byte == '.' || byte == '_';
            if (stays) {
                QCOMPARE(bytes(encoded), bytes(one));
            } else if (byte == ' ') {
                QCOMPARE(bytes(encoded), QByteArray("+"));
            } else {
                // number() gives lower case and no padding, so byte 10 goes from "a" to "0a" to
                // "0A", and "%0A" is expected.
                QCOMPARE(bytes(encoded),
                         "%" + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper());
            }
            // Each of the 256 bytes must survive the round trip, NUL included.
            QCOMPARE(FormDecode(encoded), std::optional<std::string>(one));
        }
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("decoded");
        QTest::newRow("plain") << QByteArray("abc") << true << QByteArray("abc");
        QTest::newRow("plus") << QByteArray("a+b") << true << QByteArray("a b");
        // Lower-case hex digits are accepted, although FormEncode writes upper case.
        QTest::newRow("lower-case hex") << QByteArray("%e6%3d") << true << QByteArray("\xE6=");
        QTest::newRow("empty") << QByteArray() << true << QByteArray();
        // The last escape ends exactly at the end of the text, which a bounds check off by one
        // would refuse.
        QTest::newRow("at the end") << QByteArray("ab%41") << true << QByteArray("abA");
        QTest::newRow("lone percent") << QByteArray("%") << false << QByteArray();
        QTest::newRow("percent at the end") << QByteArray("abc%") << false << QByteArray();
        QTest::newRow("one digit") << QByteArray("%4") << false << QByteArray();
        // Only one character follows the percent sign, so the decoder has to check the length
        // before it reads the second digit.
        QTest::newRow("one digit at the end") << QByteArray("ab%4") << false << QByteArray();
        QTest::newRow("bad first digit") << QByteArray("%G1") << false << QByteArray();
        QTest::newRow("bad second digit") << QByteArray("%4G") << false << QByteArray();
        // strtol and its relatives accept a sign or a leading blank. This row and the next demand
        // two real hex digits.
        QTest::newRow("sign as digit") << QByteArray("%+1") << false << QByteArray();
        QTest::newRow("space as digit") << QByteArray("% 1x") << false << QByteArray();
    }

    void decode()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(bool, valid);
        QFETCH(QByteArray, decoded);
        const auto result = FormDecode(encoded.toStdString());
        QCOMPARE(result.has_value(), valid);
        if (valid)
            QCOMPARE(bytes(*result), decoded);
    }

    void win1250_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("cp1250");
        QTest::newRow("ascii") << QByteArray("Morvik 1") << true << QByteArray("Morvik 1");
        QTest::newRow("polish") << QByteArray::fromStdString(PolishUtf8) << true
                                << QByteArray::fromStdString(PolishBytes);
        QTest::newRow("euro") << QByteArray("\u20ac") << true << QByteArray("\x80");
        QTest::newRow("czech") << QByteArray("\u0159\u00e9") << true << QByteArray("\xF8\xE9");
        QTest::newRow("empty") << QByteArray() << true << QByteArray();
        // U+00F1 has no place in Windows-1250, where byte F1 is U+0144. Copying the low byte of
        // the code point would quietly change the letter.
        QTest::newRow("not in the code page") << QByteArray("\u00f1") << false << QByteArray();
        QTest::newRow("cjk") << QByteArray("\u65e5") << false << QByteArray();
        QTest::newRow("emoji") << QByteArray("\U0001F600") << false << QByteArray();
        // Well-formed UTF-8 for U+0081, but byte 81 is unassigned in the code page.
        QTest::newRow("c1 control") << QByteArray("\xC2\x81") << false << QByteArray();
        QTest::newRow("cut short") << QByteArray("\xC4") << false << QByteArray();
        // 85 is a valid Windows-1250 byte, but in UTF-8 it can only continue a sequence that has
        // begun.
        QTest::newRow("stray continuation") << QByteArray("\x85") << false << QByteArray();
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false << QByteArray();
        // Three bytes that spell U+00E9, a letter the code page does have. Only a check for the
        // shortest form refuses it.
        QTest::newRow("overlong e acute") << QByteArray("\xE0\x83\xA9") << false << QByteArray();
        // Would decode to U+D800, a surrogate, which UTF-8 must not contain.
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false << QByteArray();
        // Would decode to U+110000, one past the last code point.
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false << QByteArray();
    }

    void win1250()
    {
        QFETCH(QByteArray, utf8);
        QFETCH(bool, valid);
        QFETCH(QByteArray, cp1250);
        const auto result = Win1250FromUtf8(utf8.toStdString());
        QCOMPARE(result.has_value(), valid);
        if (!valid)
            return;
        QCOMPARE(bytes(*result), cp1250);
        // The way back is compared as well, so a valid row has to be correct in both directions.
        QCOMPARE(bytes(Utf8FromWin1250(*result)), utf8);
    }

    void win1250EveryByte()
    {
        // Every assigned byte goes to UTF-8 and back; the five unassigned ones
        // come out as U+FFFD.
        int unassigned = 0;
        for (int byte = 1; byte < 256; ++byte) {
            const std::string one(1, static_cast<char>(byte));
            const std::string utf8 = Utf8FromWin1250(one);
            if (utf8 == "\uFFFD") {
                ++unassigned;
                // Several bytes share U+FFFD, so there is no single byte to go back to.
                continue;
            }
            QCOMPARE(Win1250FromUtf8(utf8), std::optional<std::string>(one));
        }
        // The exact count catches an assigned byte that was left out of the table, which the loop
        // alone would skip.
        QCOMPARE(unassigned, 5);
    }

    void win1250AgreesWithTheCLibrary()
    {
#if __has_include(<iconv.h>)
        // The program's own table against the C library's converter, byte by byte.
        const iconv_t converter = iconv_open("UTF-8", "WINDOWS-1250");
        // iconv_open takes the target before the source and reports failure as -1 cast to iconv_t,
        // not as null.
        QVERIFY(converter != reinterpret_cast<iconv_t>(-1));
        for (int byte = 1; byte < 256; ++byte) {
            char in = static_cast<char>(byte);
            char out[8] = {};
            // iconv advances both pointers and lowers both counts, so all four are set afresh for
            // each byte.
            char* inPtr = &in;
            char* outPtr = out;
            std::size_t inLeft = 1;
            std::size_t outLeft = sizeof out;
            const bool converted = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) !=
                                   static_cast<std::size_t>(-1);
            // After a conversion outPtr stands one past the last byte written, which gives the
            // length. A byte that iconv refuses must appear as U+FFFD in the program's own table.
            const std::string expected = converted ? std::string(out, outPtr) : "\uFFFD";
            QCOMPARE(bytes(Utf8FromWin1250(std::string(1, in))), bytes(expected));
        }
        iconv_close(converter);
#else
        QSKIP("no C library converter here");
#endif
    }
};

// Supplies a main with a QCoreApplication, so no display is needed. The .moc include must follow
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_Protocol.moc"
