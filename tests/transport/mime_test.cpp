// GMime before Qt: GLib uses "signals" as a name.
#include <gmime/gmime.h>

#include "platform/DateText.h"
#include "transport/Mapi.h"
#include "transport/Mime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Names and texts on the application's side are Windows-1252, one byte per character: FC is ü and
// E4 is ä. Several tests rely on the domain and the address given here.
const mapi::Address kFrom{"J\xFCrgen B\xE4r", "juergen@example.org"};

mapi::OutgoingMail germanMail() {
    mapi::OutgoingMail mail;
    // The bytes 96 (en dash) and 80 (euro sign) are printable in Windows-1252 but control codes in
    // ISO-8859-1, so a conversion that mixes up the two charsets is noticed.
    mail.subject = "Gr\xFC\xDF"
                   "e aus K\xF6ln \x96 Rechnung \xFC"
                   "ber 5 \x80";
    mail.text = "Sehr geehrte Frau M\xFCller,\r\nder Betrag: 10 \x80.\r\n\r\nMit freundlichen Gr\xFC\xDF"
                "en";
    // One recipient has no name and one has a name with umlauts, so both forms of a To entry are
    // composed.
    mail.recipients = {{"anna@example.org", {"", "anna@example.org"}},
                       {"Herr \xD6zt\xFCrk", {"Herr \xD6zt\xFCrk", "oeztuerk@example.net"}}};
    return mail;
}

// Splits at CRLF only, so a bare CR or LF stays inside its line. What follows the last CRLF is
// added too: "a\r\nb" gives "a" and "b", and "a\r\n" gives "a" and an empty line.
std::vector<std::string> lines(const std::string& message) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end = message.find("\r\n"); end != std::string::npos; end = message.find("\r\n", start)) {
        out.push_back(message.substr(start, end - start));
        start = end + 2;
    }
    out.push_back(message.substr(start));
    return out;
}

// Ends before the first empty line. Without one, find returns npos and the whole message counts as
// header.
std::string headerBlock(const std::string& message) {
    return message.substr(0, message.find("\r\n\r\n"));
}

// Header names are compared without regard to case, and in ASCII only, so the locale has no
// influence. The size check keeps a line shorter than the prefix from matching.
bool startsWithNoCase(const std::string& line, std::string_view prefix) {
    return line.size() >= prefix.size() && g_ascii_strncasecmp(line.c_str(), prefix.data(), prefix.size()) == 0;
}

// The name is passed with its colon and has to stand at the start of a line, so "To:" does not
// count "Return-Receipt-To:". Folded continuation lines begin with a blank and are not counted
// either.
std::size_t countHeader(const std::string& message, std::string_view name) {
    std::size_t count = 0;
    for (const std::string& line : lines(headerBlock(message))) {
        count += startsWithNoCase(line, name) ? 1 : 0;
    }
    return count;
}

// Reads a composed message with GMime directly, as a second opinion beside mime::parse: an error
// that compose and parse share would cancel out in a round trip. Owns the message, which is null
// if GMime could not build one, so tests assert on it first.
struct ParsedByGMime {
    explicit ParsedByGMime(const std::string& text) {
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        message = g_mime_parser_construct_message(parser, nullptr);
        // The parser and the stream are reference counted; dropping the references taken here
        // leaves the message usable.
        g_object_unref(parser);
        g_object_unref(stream);
    }
    ~ParsedByGMime() {
        if (message) {
            g_object_unref(message);
        }
    }
    // A copy would hold the same pointer and release the message a second time.
    ParsedByGMime(const ParsedByGMime&) = delete;
    ParsedByGMime& operator=(const ParsedByGMime&) = delete;

    GMimeMessage* message = nullptr;
};

TEST(MimeTest, GermanMailComesBackUnchanged) {
    const mapi::OutgoingMail mail = germanMail();
    const std::string composed = mime::compose(mail, kFrom);

    const mapi::ReceivedMail parsed = mime::parse(composed);
    EXPECT_EQ(parsed.subject, mail.subject);
    EXPECT_EQ(parsed.text, mail.text);
    EXPECT_EQ(parsed.senderName, kFrom.name);
    EXPECT_EQ(parsed.senderAddress, kFrom.address);
    // The domain of the generated id is that of the sender's address.
    EXPECT_NE(parsed.id.find("@example.org"), std::string::npos) << parsed.id;
    // Day numbers count in days, so this allows for a difference of less than one day between the
    // Date header and now.
    EXPECT_LT(std::fabs(parsed.timeReceived - datetext::nowDayNumber()), 1.0);

    ParsedByGMime gmime(composed);
    ASSERT_NE(gmime.message, nullptr);
    // The list belongs to the message and is not released here; it is valid as long as gmime
    // lives.
    InternetAddressList* to = g_mime_message_get_addresses(gmime.message, GMIME_ADDRESS_TYPE_TO);
    ASSERT_EQ(internet_address_list_length(to), 2);
    EXPECT_STREQ(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(internet_address_list_get_address(to, 0))),
                 "anna@example.org");
    InternetAddress* second = internet_address_list_get_address(to, 1);
    // GMime hands out names in UTF-8, so the Windows-1252 byte D6 of the recipient's name is
    // expected as C3 96.
    EXPECT_STREQ(internet_address_get_name(second), "Herr \xC3\x96zt\xC3\xBCrk");
    EXPECT_STREQ(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(second)), "oeztuerk@example.net");
}

TEST(MimeTest, WireFormIsSevenBitWithCrlfAndUtf8Text) {
    const std::string composed = mime::compose(germanMail(), kFrom);

    // Looks at each CR and LF from both sides: an LF needs a CR before it and a CR needs an LF
    // after it. The index checks come first, so a break at either end of the message is not
    // compared with a byte outside it. ASSERT stops at the first bad byte instead of reporting
    // each one.
    for (std::size_t i = 0; i < composed.size(); ++i) {
        ASSERT_LT(static_cast<unsigned char>(composed[i]), 0x80) << "8-bit byte at " << i;
        if (composed[i] == '\n') {
            ASSERT_TRUE(i > 0 && composed[i - 1] == '\r') << "bare LF at " << i;
        }
        if (composed[i] == '\r') {
            ASSERT_TRUE(i + 1 < composed.size() && composed[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    // Exactly one of each: a missing header fails here just as a doubled one does.
    for (const std::string_view header : {"From:", "To:", "Subject:", "Date:", "Message-Id:", "MIME-Version:"}) {
        EXPECT_EQ(countHeader(composed, header), 1u) << header;
    }
    const std::string headers = headerBlock(composed);
    // The subject holds umlauts, so it has to begin with an encoded word to stay within seven
    // bits.
    EXPECT_NE(headers.find("Subject: =?"), std::string::npos) << headers;
    EXPECT_NE(headers.find("charset=utf-8"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos) << headers;
}

// One field per case carries a line break followed by a Bcc header; the other two stay plain, so a
// failure points to the field that let it through.
struct InjectionCase {
    const char* label;
    std::string subject;
    std::string senderName;
    std::string recipientName;
};

class MimeInjectionTest : public testing::TestWithParam<InjectionCase> {};

TEST_P(MimeInjectionTest, LineBreaksNeverStartAHeader) {
    const InjectionCase& c = GetParam();
    mapi::OutgoingMail mail;
    mail.subject = c.subject;
    mail.text = "Text";
    mail.recipients = {{"anna@example.org", {c.recipientName, "anna@example.org"}}};
    const std::string composed = mime::compose(mail, {c.senderName, "me@example.org"});

    // The injected words may still appear inside a value; what counts is that no line begins with
    // them.
    for (const std::string& line : lines(headerBlock(composed))) {
        EXPECT_FALSE(startsWithNoCase(line, "Bcc:")) << line;
    }
    ParsedByGMime gmime(composed);
    ASSERT_NE(gmime.message, nullptr);
    // The same question put to a real parser, which may take a line as ended where the split at
    // CRLF above does not. The To list must also still hold the one address, so the name has not
    // turned into another recipient.
    EXPECT_EQ(g_mime_object_get_header(GMIME_OBJECT(gmime.message), "Bcc"), nullptr);
    EXPECT_EQ(internet_address_list_length(g_mime_message_get_addresses(gmime.message, GMIME_ADDRESS_TYPE_BCC)), 0);
    InternetAddressList* to = g_mime_message_get_addresses(gmime.message, GMIME_ADDRESS_TYPE_TO);
    ASSERT_EQ(internet_address_list_length(to), 1);
    EXPECT_STREQ(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(internet_address_list_get_address(to, 0))),
                 "anna@example.org");
    EXPECT_EQ(mime::parse(composed).senderAddress, "me@example.org");
}

// CRLF, a lone LF and a lone CR are tried, since each could count as the end of a line somewhere.
// The umlaut in the third case makes the subject need encoding, so the break is also tried on that
// path. The labels become part of the test names and may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Headers, MimeInjectionTest,
                         testing::Values(InjectionCase{"subject_crlf", "Hallo\r\nBcc: evil@example.org", "", ""},
                                         InjectionCase{"subject_lf", "Hallo\nBcc: evil@example.org", "", ""},
                                         InjectionCase{"subject_cr_umlaut",
                                                       "Gr\xFC\xDF"
                                                       "e\rBcc: evil@example.org",
                                                       "", ""},
                                         InjectionCase{"sender_name", "Hallo", "Anna\r\nBcc: evil@example.org", ""},
                                         InjectionCase{"recipient_name", "Hallo", "", "Anna\r\nBcc: evil@example.org"}),
                         [](const testing::TestParamInfo<InjectionCase>& info) { return info.param.label; });

TEST(MimeTest, AddressesThatCouldBreakOutAreRefused) {
    // Covers a line break, a missing @, an empty address, a blank inside, angle brackets and a
    // list of two addresses. Such an address has to raise an error rather than be repaired,
    // because a changed address could reach someone else.
    for (const char* address : {"anna@example.org>\r\nBcc: evil@example.org", "anna", "", "a b@example.org",
                                "<anna@example.org>", "anna@example.org, evil@example.org"}) {
        mapi::OutgoingMail mail;
        mail.recipients = {{address, {"", address}}};
        EXPECT_THROW(mime::compose(mail, kFrom), mapi::Error) << address;
        // The same address as sender of an empty mail. The lack of recipients is not what raises
        // the error: the subject tests compose without recipients as well.
        EXPECT_THROW(mime::compose({}, {"", address}), mapi::Error) << address;
    }
}

struct FlagsCase {
    int importance;
    bool deliveryReceipt;
    bool readReceipt;
};

class MimeFlagsTest : public testing::TestWithParam<FlagsCase> {};

TEST_P(MimeFlagsTest, PriorityAndReceiptHeadersFollowTheMessage) {
    const FlagsCase& c = GetParam();
    mapi::OutgoingMail mail = germanMail();
    mail.importance = c.importance;
    mail.deliveryReceipt = c.deliveryReceipt;
    mail.readReceipt = c.readReceipt;
    const std::string composed = mime::compose(mail, kFrom);
    const std::string headers = headerBlock(composed);

    // Importance 2 is the one value tested here that writes the priority headers, both of them; 0
    // and 1 write neither.
    const std::size_t high = c.importance == 2 ? 1 : 0;
    EXPECT_EQ(countHeader(composed, "Importance:"), high);
    EXPECT_EQ(countHeader(composed, "X-Priority:"), high);
    if (high) {
        EXPECT_NE(headers.find("Importance: high"), std::string::npos);
        EXPECT_NE(headers.find("X-Priority: 1"), std::string::npos);
    }
    EXPECT_EQ(countHeader(composed, "Return-Receipt-To:"), c.deliveryReceipt ? 1u : 0u);
    EXPECT_EQ(countHeader(composed, "Disposition-Notification-To:"), c.readReceipt ? 1u : 0u);
    ParsedByGMime gmime(composed);
    ASSERT_NE(gmime.message, nullptr);
    // Receipts go back to the sender, so the header has to hold the address of kFrom. A header
    // that is absent is skipped here, as the counts above have already checked whether it should
    // exist.
    for (const char* name : {"Return-Receipt-To", "Disposition-Notification-To"}) {
        if (const char* value = g_mime_object_get_header(GMIME_OBJECT(gmime.message), name)) {
            EXPECT_NE(std::string(value).find("<juergen@example.org>"), std::string::npos) << value;
        }
    }
}

// Importance 0 and 1 are tried without receipts, then each receipt alone and both together, so a
// receipt header cannot depend on the priority or on the other receipt.
INSTANTIATE_TEST_SUITE_P(Headers, MimeFlagsTest,
                         testing::Values(FlagsCase{0, false, false}, FlagsCase{1, false, false},
                                         FlagsCase{2, false, false}, FlagsCase{2, true, false},
                                         FlagsCase{1, false, true}, FlagsCase{2, true, true}));

class MimeTextTest : public testing::TestWithParam<std::string> {};

// The text has to come back byte for byte, including blanks and line breaks at its end.
TEST_P(MimeTextTest, TextSurvivesTheWire) {
    mapi::OutgoingMail mail;
    mail.text = GetParam();
    mail.recipients = {{"anna@example.org", {"", "anna@example.org"}}};
    EXPECT_EQ(mime::parse(mime::compose(mail, kFrom)).text, mail.text);
}

// The texts aim at what a transfer encoding can damage: no text at all, breaks at the end, lines
// that begin with a dot or with "From ", blanks at the edges, a literal = and something that looks
// like an encoded word. The run of 400 umlauts and 300 letters has one blank in it and has to be
// wrapped and joined again. The last text holds bytes from the range 80 to 9F, which ISO-8859-1
// would not map to the same characters.
INSTANTIATE_TEST_SUITE_P(
    Texts, MimeTextTest,
    testing::Values(std::string(), std::string("eine Zeile"), std::string("zwei\r\nZeilen"),
                    std::string("endet mit Umbruch\r\n\r\n"), std::string(".\r\nFrom dem Anfang\r\n.."),
                    std::string("  Leerzeichen am Rand  "), std::string("a=b =?utf-8?q?kein_Wort?= 100%"),
                    std::string(400, '\xE4') + " " + std::string(300, 'x'),
                    std::string("\x80\x82\x84\x85\x89\x8A\x8C\x99\x9C\xA4\xA7\xB0\xB5\xC4\xD6\xDC\xDF\xE4\xF6\xFC")));

struct SubjectCase {
    std::string sent;
    std::string received; // blanks around a header value do not survive the wire
};

class MimeSubjectTest : public testing::TestWithParam<SubjectCase> {};

TEST_P(MimeSubjectTest, SubjectSurvivesTheWire) {
    mapi::OutgoingMail mail;
    mail.subject = GetParam().sent;
    const std::string composed = mime::compose(mail, kFrom);
    EXPECT_EQ(mime::parse(composed).subject, GetParam().received);
    for (const std::string& line : lines(headerBlock(composed))) {
        // 998 characters without the CRLF is the most that the mail format (RFC 5322) allows in a
        // line, so long subjects have to be folded or split.
        EXPECT_LE(line.size(), 998u);
    }
}

// 434 bytes: ten pieces of 10 bytes, thirty of 11 and "Ende". Words with umlauts, plain numbers
// and euro signs alternate, so encoded and plain stretches meet at many places.
const std::string kLongSubject = [] {
    std::string subject;
    for (int i = 0; i < 40; ++i) {
        subject += "Gr\xFC\xDF"
                   "e " +
                   std::to_string(i) + " \x80 ";
    }
    return subject + "Ende";
}();

// Control characters turn into blanks: the tab in "Tab\tund\x7F" becomes one, and the one from 7F
// then stands at the end and is dropped. In the last case the blank between the x and the y is the
// only place to fold, and it must come back as exactly one.
INSTANTIATE_TEST_SUITE_P(Subjects, MimeSubjectTest,
                         testing::Values(SubjectCase{"", ""}, SubjectCase{"Rechnung 4711", "Rechnung 4711"},
                                         SubjectCase{"  Leerzeichen am Rand  ", "Leerzeichen am Rand"},
                                         SubjectCase{"Tab\tund\x7F", "Tab und"},
                                         SubjectCase{kLongSubject, kLongSubject},
                                         SubjectCase{std::string(200, 'x') + " " + std::string(200, 'y'),
                                                     std::string(200, 'x') + " " + std::string(200, 'y')}));

// Puts three fixed headers before the argument, which has to go on with header lines and bring its
// own empty line before a body. Sender and id are the same in each message, so the tests can
// compare them with constants.
std::string foreign(const std::string& headersAndBody) {
    return "From: =?iso-8859-1?q?Hans_M=FCller?= <hans@example.com>\r\n"
           "To: anna@example.org\r\n"
           "Message-ID: <abc.123@example.com>\r\n" +
           headersAndBody;
}

struct ForeignCase {
    const char* label;
    std::string message;
    std::string subject;
    std::string text;
};

class MimeForeignTest : public testing::TestWithParam<ForeignCase> {};

// The sender's name arrives as ISO-8859-1 whatever charset the body uses, and the id comes back
// without its angle brackets.
TEST_P(MimeForeignTest, OtherMailersAreReadInWindows1252) {
    const mapi::ReceivedMail parsed = mime::parse(GetParam().message);
    EXPECT_EQ(parsed.subject, GetParam().subject);
    EXPECT_EQ(parsed.text, GetParam().text);
    EXPECT_EQ(parsed.senderName, "Hans M\xFCller");
    EXPECT_EQ(parsed.senderAddress, "hans@example.com");
    EXPECT_EQ(parsed.id, "abc.123@example.com");
}

// The soft break after "Sch=F6n" joins two lines into one. Characters that Windows-1252 lacks
// become one question mark each, while the euro sign becomes 80. The plain part is taken although
// the HTML part comes first. With no charset given, the bytes FC and DF are kept as they are; the
// encoded CR and LF in that subject become two blanks, and a lone LF in the body becomes CRLF. The
// final line break of a body is dropped.
INSTANTIATE_TEST_SUITE_P(
    Messages, MimeForeignTest,
    testing::Values(ForeignCase{"latin1_quoted_printable",
                                foreign("Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\nMIME-Version: 1.0\r\n"
                                        "Content-Type: text/plain; charset=ISO-8859-1\r\n"
                                        "Content-Transfer-Encoding: quoted-printable\r\n\r\nSch=F6n=\r\n hier\r\n"),
                                "Gr\xFC\xDF"
                                "e",
                                "Sch\xF6n hier"},
                    ForeignCase{
                        "utf8_base64_outside_1252",
                        foreign("Subject: =?UTF-8?B?0J/RgNC40LLQtdGCIOKCrA==?=\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                                "0J/RgNC40LLQtdGCIMOkIOKCrAo=\r\n"),
                        "?????? \x80", "?????? \xE4 \x80"},
                    ForeignCase{"html_before_plain",
                                foreign("Subject: Alternativ\r\nMIME-Version: 1.0\r\n"
                                        "Content-Type: multipart/alternative; boundary=\"XX\"\r\n\r\n"
                                        "--XX\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>HTML</p>\r\n"
                                        "--XX\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nNur Text\r\nZeile 2\r\n"
                                        "--XX--\r\n"),
                                "Alternativ", "Nur Text\r\nZeile 2"},
                    ForeignCase{"unlabelled_8bit_and_encoded_break",
                                foreign("Subject: =?utf-8?q?Hallo=0D=0ABcc=3A_x=40y=2Ez?=\r\n\r\nGr\xFC\xDF"
                                        "e\nZeile\n"),
                                "Hallo  Bcc: x@y.z",
                                "Gr\xFC\xDF"
                                "e\r\nZeile"}),
    [](const testing::TestParamInfo<ForeignCase>& info) { return info.param.label; });

TEST(MimeTest, HeaderBlockAloneIsEnough) {
    // The input may stop right after the encoded word, after its line or after the empty line.
    // Each time the headers are read in full and the text is empty.
    for (const std::string& ending : {std::string(), std::string("\r\n"), std::string("\r\n\r\n")}) {
        const mapi::ReceivedMail parsed = mime::parse(foreign("Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=" + ending));
        EXPECT_EQ(parsed.subject, "Gr\xFC\xDF"
                                  "e");
        EXPECT_EQ(parsed.senderAddress, "hans@example.com");
        EXPECT_EQ(parsed.text, "");
    }
}

TEST(MimeTest, DateHeaderBecomesLocalDayNumber) {
    // 2024-12-10 14:30:00 +0100 is 13:30:00 UTC.
    std::tm utc{};
    // tm counts years from 1900 and months from 0, so 124 and 11 mean December 2024. timegm reads
    // the fields as UTC, whatever zone the test runs in.
    utc.tm_year = 124;
    utc.tm_mon = 11;
    utc.tm_mday = 10;
    utc.tm_hour = 13;
    utc.tm_min = 30;
    const std::time_t instant = timegm(&utc);

    const mapi::ReceivedMail dated =
        mime::parse(foreign("Subject: x\r\nDate: Tue, 10 Dec 2024 14:30:00 +0100\r\n\r\nText\r\n"));
    EXPECT_DOUBLE_EQ(dated.timeReceived, datetext::dayNumberFromUnix(instant));

    // Without a Date header the result is 0.0, not the current time, so a caller can tell that no
    // date was given.
    const mapi::ReceivedMail undated = mime::parse(foreign("Subject: x\r\n\r\nText\r\n"));
    EXPECT_EQ(undated.timeReceived, 0.0);
}

} // namespace

namespace {

// One list of words serves two headers: a subject is free text, while in From the words are a name
// in front of an address.
struct EncodedWordsCase {
    const char* label;
    std::string words; // as they stand in the Subject header and before the address in From
    std::string decoded;
};

class MimeEncodedWordsTest : public testing::TestWithParam<EncodedWordsCase> {};

// Each encoded word is decoded on its own, whatever its neighbours hold.
TEST_P(MimeEncodedWordsTest, SubjectAndSenderNameAreDecodedWhole) {
    // The case with a fold places its line break inside both headers, so From has to be unfolded
    // as well.
    const std::string message = "From: " + GetParam().words + " <hans@example.com>\r\nSubject: " + GetParam().words +
                                "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nText\r\n";
    const mapi::ReceivedMail parsed = mime::parse(message);
    EXPECT_EQ(parsed.subject, GetParam().decoded);
    EXPECT_EQ(parsed.senderName, GetParam().decoded);
    EXPECT_EQ(parsed.senderAddress, "hans@example.com");
}

// Blanks and folds between two encoded words vanish, while those next to plain text stay, as in
// "\xFC und \xFC x". Padding may end each base64 word, so the words cannot be joined before they
// are decoded. In the split character, however, neither half is valid UTF-8 alone, so the decoded
// bytes have to be put together before the charset is converted. The last case has encoded words
// that touch plain letters and are decoded all the same.
INSTANTIATE_TEST_SUITE_P(
    Headers, MimeEncodedWordsTest,
    testing::Values(
        EncodedWordsCase{"base64_words_each_padded", "=?utf-8?B?R3LDtsOfZQ==?= =?utf-8?B?biBNw7xuY2hlbg==?=",
                         "Gr\xF6\xDF"
                         "en M\xFCnchen"},
        EncodedWordsCase{"folded_between_the_words", "=?UTF-8?B?R3LDtsOfZQ==?=\r\n =?utf-8?b?biBNw7xuY2hlbg==?=",
                         "Gr\xF6\xDF"
                         "en M\xFCnchen"},
        EncodedWordsCase{"three_words_one_byte_each", "=?utf-8?B?QQ==?= =?utf-8?B?Qg==?= =?utf-8?B?Qw==?=", "ABC"},
        EncodedWordsCase{"character_split_over_two_words", "=?utf-8?B?R3LD?= =?utf-8?B?tmU=?=",
                         "Gr\xF6"
                         "e"},
        EncodedWordsCase{"quoted_printable_words", "=?iso-8859-1?q?Gr=FC?= =?ISO-8859-1?Q?=DFe_aus?=",
                         "Gr\xFC\xDF"
                         "e aus"},
        EncodedWordsCase{"base64_then_quoted_printable", "=?utf-8?B?R3LDtg==?= =?utf-8?Q?=C3=9Fe?=",
                         "Gr\xF6\xDF"
                         "e"},
        EncodedWordsCase{"two_charsets", "=?utf-8?B?w7w=?= =?iso-8859-1?q?=FC?=", "\xFC\xFC"},
        EncodedWordsCase{"plain_words_keep_their_blanks", "=?utf-8?B?w7w=?= und =?utf-8?B?w7w=?= x", "\xFC und \xFC x"},
        EncodedWordsCase{"glued_to_other_text", "a=?utf-8?B?w7w=?= =?utf-8?B?w7w=?=b",
                         "a\xFC\xFC"
                         "b"}),
    [](const testing::TestParamInfo<EncodedWordsCase>& info) { return info.param.label; });

// text and received differ only where control characters or blanks at the end are involved.
struct RoundTripCase {
    const char* label;
    std::string text; // as subject and as the sender's name
    std::string received;
};

class MimeRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

// What the composer writes, the parser reads back: subject and sender name.
TEST_P(MimeRoundTripTest, ComposedSubjectAndNameComeBackAsSent) {
    mapi::OutgoingMail mail;
    mail.subject = GetParam().text;
    mail.text = "x";
    // The recipient gets the text as a name too, so compose has to cope with it there, but only
    // the subject and the sender's name are read back.
    mail.recipients = {{"anna@example.org", {GetParam().text, "anna@example.org"}}};
    const mapi::ReceivedMail parsed = mime::parse(mime::compose(mail, {GetParam().text, "absender@example.org"}));
    EXPECT_EQ(parsed.subject, GetParam().received);
    EXPECT_EQ(parsed.senderName, GetParam().received);
    EXPECT_EQ(parsed.senderAddress, "absender@example.org");
}

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// 120 umlauts do not fit into one encoded word, which RFC 2047 limits to 75 characters, so they
// are split and must join without a gap. Text that looks like an encoded word has to come back
// literally, not decoded. Each control character becomes one blank, so "a\r\nb\tc" has two blanks
// after the a. The 60 repeated pieces lose only the last blank. The comma, quotes and brackets
// must not split the name into addresses, and blank runs keep their length even where a line
// folds.
INSTANTIATE_TEST_SUITE_P(
    Texts, MimeRoundTripTest,
    testing::Values(
        RoundTripCase{"issue_example",
                      "Gr\xF6\xDF"
                      "en M\xFCnchen",
                      "Gr\xF6\xDF"
                      "en M\xFCnchen"},
        RoundTripCase{"umlauts_only_long", std::string(120, '\xE4'), std::string(120, '\xE4')},
        RoundTripCase{"umlaut_words_long",
                      repeated("\xC4rger \xFC"
                               "ber M\xFCll ",
                               12) +
                          "Ende",
                      repeated("\xC4rger \xFC"
                               "ber M\xFCll ",
                               12) +
                          "Ende"},
        RoundTripCase{"euro_and_dashes", repeated("10 \x80 \x96 ", 30) + "x", repeated("10 \x80 \x96 ", 30) + "x"},
        RoundTripCase{"specials_of_a_name", "M\xFCller, Hans \"Hansi\" <x> (y)", "M\xFCller, Hans \"Hansi\" <x> (y)"},
        RoundTripCase{"looks_like_an_encoded_word", "=?utf-8?B?SGFsbG8=?=", "=?utf-8?B?SGFsbG8=?="},
        RoundTripCase{"two_look_alikes",
                      "=?utf-8?B?SGFsbG8=?= =?utf-8?B?SGFsbG8=?=", "=?utf-8?B?SGFsbG8=?= =?utf-8?B?SGFsbG8=?="},
        RoundTripCase{"ascii_long", repeated("Rechnung 4711 ", 20) + "Ende", repeated("Rechnung 4711 ", 20) + "Ende"},
        RoundTripCase{"mixed_at_word_boundaries", repeated("a\xE4 ", 60), repeated("a\xE4 ", 59) + "a\xE4"},
        RoundTripCase{"controls_become_blanks", "a\r\nb\tc", "a  b c"},
        RoundTripCase{"blanks_before_an_umlaut_word", "e\n\x02\n\x91\x91\xDB \x91", "e   \x91\x91\xDB \x91"},
        RoundTripCase{"long_with_a_blank_run_where_it_folds", std::string(73, 'O') + "[OO`  *",
                      std::string(73, 'O') + "[OO`  *"},
        RoundTripCase{"long_with_equals_signs", "OOOOOO" + std::string(60, '=') + "33333333" + std::string(20, '='),
                      "OOOOOO" + std::string(60, '=') + "33333333" + std::string(20, '=')},
        RoundTripCase{"blank_runs_between_plain_words",
                      "E\x04\x04"
                      "EE\x04"
                      "E",
                      "E  EE E"}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.label; });

} // namespace
