/*
 * Checks how TemplateTable turns bytes into cells, writes them back and behaves as a Qt item
 * model. Loading tests go from a file or text through LoadTable or loadText to the cells, and then
 * mostly back through saveText or SaveTable, which write tabs between cells and CR LF after each
 * row. Saving tests set up a target, save over it and look at content, mode, owner and leftover
 * directory entries, both when the save succeeds and when it must fail. The model tests run under
 * Qt's model tester, and any warning it gives fails them.
 */
#include "support/NonRegularFiles.h"
#include "templates/TemplateTable.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Binary mode keeps CR, LF and NUL as given, which the line end cases depend on. A failed ASSERT
// leaves just this helper; the calling test runs on.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, so callers that care about its existence
// check that separately.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Collects row by row, although cell() takes the column first.
Rows cellsOf(const TemplateTable& table) {
    Rows rows;
    for (int row = 0; row < table.RowCount(); ++row) {
        rows.emplace_back();
        for (int col = 0; col < table.ColCount(); ++col) {
            rows.back().push_back(table.cell(col, row));
        }
    }
    return rows;
}

// The order of a directory listing is unspecified, so the names are sorted to make two listings
// comparable. Names starting with a dot are included.
std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Six columns with an empty heading for the first. The text is Windows-1252, where \xE4 is the a
// umlaut.
const std::string kHeaderLine = "\tBeschreibung\tEmpf\xE4nger\tBetreff\tText\tParameter\r\n";

// The cells are given as padded to the widest line. The saved text differs from the file wherever
// lines were ragged, line ends were not CR LF or a NUL cut the content.
struct LoadCase {
    const char* name;
    std::string file;
    Rows cells;
    int fixedRows;
    std::string saved;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of a dump of its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadSaveTest : public ::testing::TestWithParam<LoadCase> {};

// Saves to a second file, so that the result cannot be mistaken for the untouched input.
TEST_P(LoadSaveTest, LoadsCellsAndSavesTheFileFormat) {
    const LoadCase& c = GetParam();
    QTemporaryDir dir;
    const std::string in = dir.filePath("in.cfg").toStdString();
    const std::string out = dir.filePath("out.cfg").toStdString();
    writeFile(in, c.file);

    TemplateTable table;
    table.LoadTable(in, '\t');

    EXPECT_EQ(cellsOf(table), c.cells);
    EXPECT_EQ(table.FixedRows(), c.fixedRows);
    EXPECT_FALSE(table.TableModified);
    table.SaveTable(out, '\t');
    EXPECT_EQ(readFile(out), c.saved);
}

// The cases fix these rules: a table has at least two columns, even for an empty file; one line
// gives no fixed row, more lines give one; CR LF, LF and CR each end a line, so "\n\r" ends two.
// The strings with a NUL carry their length, 17 and 6, because a plain literal would stop at it.
// In NulEndsTheContent the cut comes right after c, so the three fields behind it do not widen the
// table.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadSaveTest,
    ::testing::Values(LoadCase{"EmptyFile", "", {{"", ""}}, 0, "\t\r\n"},
                      LoadCase{"HeaderLineOnly",
                               kHeaderLine,
                               {{"", "Beschreibung", "Empf\xE4nger", "Betreff", "Text", "Parameter"}},
                               0,
                               kHeaderLine},
                      LoadCase{"RaggedLines",
                               "a\tb\r\nc\r\nd\te\tf\r\n\r\n",
                               {{"a", "b", ""}, {"c", "", ""}, {"d", "e", "f"}, {"", "", ""}},
                               1,
                               "a\tb\t\r\nc\t\t\r\nd\te\tf\r\n\t\t\r\n"},
                      LoadCase{"EmptyFieldBetweenSeparators", "a\t\tc", {{"a", "", "c"}}, 0, "a\t\tc\r\n"},
                      LoadCase{"NulEndsTheContent",
                               std::string("a\tb\r\nc\0d\te\tf\r\ng\r\n", 17),
                               {{"a", "b"}, {"c", ""}},
                               1,
                               "a\tb\r\nc\t\r\n"},
                      LoadCase{"NulAtTheStart", std::string("\0a\tb\r\n", 6), {{"", ""}}, 0, "\t\r\n"},
                      LoadCase{"LfLineEnds", "a\tb\nc\td\n", {{"a", "b"}, {"c", "d"}}, 1, "a\tb\r\nc\td\r\n"},
                      LoadCase{"CrLineEnds", "a\tb\rc\td\r", {{"a", "b"}, {"c", "d"}}, 1, "a\tb\r\nc\td\r\n"},
                      LoadCase{"MixedLineEnds",
                               "a\r\nb\nc\rd\n\re",
                               {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"", ""}, {"e", ""}},
                               1,
                               "a\t\r\nb\t\r\nc\t\r\nd\t\r\n\t\r\ne\t\r\n"},
                      LoadCase{"CrBeforeCrLf", "a\r\r\nb", {{"a", ""}, {"", ""}, {"b", ""}}, 1, "a\t\r\n\t\r\nb\t\r\n"},
                      LoadCase{"SingleSeparatorLines", "\t\r\n\t\r\n", {{"", ""}, {"", ""}}, 1, "\t\r\n\t\r\n"},
                      LoadCase{"TenColumns",
                               "0\t1\t2\t3\t4\t5\t6\t7\t8\t9\r\n#\tx\r\n",
                               {{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
                                {"#", "x", "", "", "", "", "", "", "", ""}},
                               1,
                               "0\t1\t2\t3\t4\t5\t6\t7\t8\t9\r\n#\tx\t\t\t\t\t\t\t\t\r\n"}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Files with the same number of fields (at least two) in every line, CR LF line ends and no NUL come back unchanged.
TEST(TemplateTableTest, UnchangedTableSavesTheSameBytes) {
    // These bytes must pass through without conversion: 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no
    // character in Windows-1252. The b and e after \xFC are written as \x62\x65 because a hex
    // escape would swallow them as further digits.
    const std::vector<std::string> files = {
        kHeaderLine + "#\tRechnung\ta@example.com;b@example.com\tRechnung %1\tAnbei \xFC\x62\x65r %2 \x80\tRE\r\n" +
            "\t\t\t\t\t\r\n" + "x\t\t\t\t\tkey \r\n",
        "a\tb\r\n\t\r\n \t \r\n",
        "\xFF\xFE\t\x81\x8D\x8F\x90\x9D\r\n",
    };
    for (const std::string& bytes : files) {
        TemplateTable table;
        table.loadText(bytes, '\t');
        EXPECT_EQ(table.saveText('\t'), bytes);
    }
}

TEST(TemplateTableTest, DefaultTableIsSixEmptyColumnsByTwoRows) {
    TemplateTable table;
    EXPECT_EQ(table.ColCount(), 6);
    EXPECT_EQ(table.RowCount(), 2);
    EXPECT_EQ(table.FixedRows(), 1);
    EXPECT_EQ(table.FixedCols(), 1);
    EXPECT_FALSE(table.TableModified);
    // Six cells a row make five tabs, and empty rows are written like any other.
    EXPECT_EQ(table.saveText('\t'), "\t\t\t\t\t\r\n\t\t\t\t\t\r\n");
}

TEST(TemplateTableTest, TabTypedIntoACellIsSavedAndSplitsTheCellOnReload) {
    TemplateTable table;
    table.loadText("h1\th2\r\nc1\tc2\r\n", '\t');
    // Saving does not escape the tab, so the row c1, "x\ty" is written with three fields. After
    // the reload the table is three columns wide and the header row gets an empty third cell.
    table.setCell(1, 1, "x\ty");

    const std::string saved = table.saveText('\t');
    EXPECT_EQ(saved, "h1\th2\r\nc1\tx\ty\r\n");
    table.loadText(saved, '\t');
    EXPECT_EQ(cellsOf(table), (Rows{{"h1", "h2", ""}, {"c1", "x", "y"}}));
}

// A one-line file takes the header row away for good: a longer file loaded later keeps row 0 a data row.
TEST(TemplateTableTest, FixedRowsDoesNotComeBackWithALongerFile) {
    TemplateTable table;
    table.loadText("only\r\n", '\t');
    ASSERT_EQ(table.FixedRows(), 0);
    table.loadText("a\r\nb\r\n", '\t');
    EXPECT_EQ(table.FixedRows(), 0);
    // Column 1 exists although neither line has a tab, because the table is at least two columns
    // wide. Column 0 would not do here, as it is not editable in any row.
    EXPECT_TRUE(table.flags(table.index(0, 1)).testFlag(Qt::ItemIsEditable));
}

// make puts something at the path that cannot be loaded. It is a plain function pointer, so the
// lambdas must not capture anything.
struct UnreadableCase {
    const char* name;
    void (*make)(const std::string& path);
};

void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableFileTest : public ::testing::TestWithParam<UnreadableCase> {};

// The table starts filled and marked as modified, so that the test sees both being reset. After
// the failure it is still three by three with its fixed row, but every cell is empty.
TEST_P(UnreadableFileTest, EmptiesTheTableKeepingItsSizeAndThrows) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("Korvalo.cfg").toStdString();
    GetParam().make(path);

    TemplateTable table;
    table.loadText("a\tb\tc\r\nd\te\tf\r\ng\th\ti\r\n", '\t');
    table.TableModified = true;

    // std::range_error derives from std::runtime_error, so this check also accepts the error for
    // too many columns.
    EXPECT_THROW(table.LoadTable(path, '\t'), std::runtime_error);
    EXPECT_EQ(cellsOf(table), Rows(3, std::vector<std::string>(3)));
    EXPECT_EQ(table.FixedRows(), 1);
    EXPECT_FALSE(table.TableModified);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableFileTest,
    ::testing::Values(UnreadableCase{"Missing", [](const std::string&) {}},
                      UnreadableCase{"Directory", [](const std::string& path) { QDir().mkpath(path.c_str()); }},
                      // Reading it would never end; a device is no table.
                      UnreadableCase{"EndlessDevice",
                                     [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }},
                      UnreadableCase{"ElevenFieldsInTheLastLine",
                                     [](const std::string& path) {
                                         // The first line fits and the last has the fields 0 to
                                         // 10, one more than the ten allowed, so the limit has to
                                         // hold for every line and not just the first.
                                         writeFile(path, "a\tb\r\n0\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\r\n");
                                     }},
                      // Padding every line to the widest one would take 64 million cells.
                      UnreadableCase{"EightThousandTabsAndLineEnds",
                                     [](const std::string& path) {
                                         // The first line has 8001 fields and the others are
                                         // empty.
                                         writeFile(path, std::string(8000, '\t') + std::string(8000, '\n'));
                                     }}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

// The file is read in pieces of 64 KiB: a line, or the LF of a CR LF, cut off by the end of a piece loads as it
// would from one piece.
TEST(TemplateTableTest, LinesCutByThePiecesOfTheFileLoadAsIfReadWhole) {
    // Must match the size of the pieces the loader reads; with another size the cases below would
    // miss the cut they are named after.
    constexpr std::size_t kPiece = 64 * 1024;
    // The 20000 lines come to 277780 bytes, a little more than four pieces, so several cuts fall
    // wherever the lines happen to be.
    std::string manyLines;
    for (int i = 0; i < 20000; ++i) {
        manyLines += "n" + std::to_string(i) + "\tv" + std::to_string(i) + "\r\n";
    }
    struct Case {
        const char* name;
        std::string file;
        Rows cells; // empty: as loadText gives them
        int rows;
    };
    // One byte short of a piece, so the CR that follows is the last byte of the first piece and
    // the LF the first byte of the second.
    const std::string longCell(kPiece - 1, 'a');
    // In the NUL case the lines before the NUL take 65537 + 3 + 65536 = 131076 bytes, which puts
    // it four bytes into the third piece; everything read before it must be kept.
    const Case cases[] = {
        {"CR LF across pieces", longCell + "\r\nb\tc\r\n", {{longCell, ""}, {"b", "c"}}, 2},
        {"lone CR at the end of a piece", longCell + "\rb", {{longCell, ""}, {"b", ""}}, 2},
        {"line longer than two pieces",
         std::string(2 * kPiece + 5, 'x') + "\ty\r\nz",
         {{std::string(2 * kPiece + 5, 'x'), "y"}, {"z", ""}},
         2},
        {"NUL in a later piece",
         longCell + "\r\nb\r\n" + std::string(kPiece, 'c') + '\0' + "d\r\n",
         {{longCell}, {"b"}, {std::string(kPiece, 'c')}},
         3},
        {"many lines over several pieces", manyLines, {}, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string path = dir.filePath("Korvalo.cfg").toStdString();
        writeFile(path, c.file);
        TemplateTable fromFile;
        fromFile.LoadTable(path, '\t');
        TemplateTable whole;
        whole.loadText(c.file, '\t');
        EXPECT_EQ(fromFile.RowCount(), c.rows);
        if (!c.cells.empty()) {
            // The NUL case lists one cell a row; each row is widened to the two columns a table
            // has at least.
            Rows expected = c.cells;
            for (auto& row : expected) {
                row.resize(2);
            }
            EXPECT_EQ(cellsOf(fromFile), expected);
        }
        // loadText gets the same content in one go and serves as the reference, also for the case
        // that lists no cells.
        EXPECT_EQ(cellsOf(fromFile), cellsOf(whole));
        EXPECT_EQ(fromFile.cell(1, fromFile.RowCount() - 1), whole.cell(1, whole.RowCount() - 1));
    }
}

// LineItems has ten entries: a wider table is refused before any row is padded to the widest line.
TEST(TemplateTableTest, MoreThanTenColumnsAreRefusedAsARangeError) {
    // Eleven fields in the only line, eleven in a later line after two empty ones, and 100001
    // fields followed by 100000 line ends, which would be about ten billion cells if every row
    // were padded first.
    const std::string wide[] = {
        "0\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10",
        "\r\n\r\n" + std::string(10, '\t') + "\r\n",
        std::string(100000, '\t') + std::string(100000, '\r'),
    };
    for (const std::string& content : wide) {
        TemplateTable table;
        try {
            table.loadText(content, '\t');
            ADD_FAILURE() << "loaded " << table.ColCount() << " columns";
        } catch (const std::range_error& error) {
            // The literal is split because f is a hex digit and would otherwise become part of the
            // escape \xFC.
            EXPECT_STREQ(error.what(), "Fehler bei Bereichspr\xFC"
                                       "fung");
        }
        // A refused text leaves a fresh table at its default size.
        EXPECT_EQ(table.ColCount(), TemplateTable::kDefaultColCount);
        EXPECT_EQ(table.RowCount(), TemplateTable::kDefaultRowCount);
    }
}

// Opening a FIFO for reading waits for a writer, reading it for data: neither may hang the start-up.
TEST(TemplateTableTest, FifoAsConfigurationFileIsRefusedAtOnce) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("Korvalo.cfg").toStdString();
    testsupport::Fifo fifo(path);
    TemplateTable table;
    // The load runs under a time limit, so that a hang turns up as a failed expectation instead of
    // blocking the whole test run.
    const testsupport::BoundedRun run = testsupport::runBesideFifo(fifo, [&] { table.LoadTable(path, '\t'); });
    EXPECT_TRUE(run.endedInTime);
    // The message names the path as it was passed in and is Windows-1252, with \xF6 for the o
    // umlaut.
    EXPECT_EQ(run.error, "Datei " + path + " ist keine gew\xF6hnliche Datei");
}

// The name saved to and the file that receives the bytes are separate because they differ for a
// symlink: the save goes to Korvalo.cfg, the content lands in real.cfg.
struct SaveCase {
    const char* name;
    // Prepares the directory and returns the file name to save to.
    std::string (*prepare)(const std::string& dir);
    const char* expectedFile;
    // For an existing file this is the mode that prepare gave it, chosen to differ from the 0644
    // of a new file so that a lost mode shows.
    mode_t expectedMode;
};

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveTest : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveTest, ReplacesTheFileWholeKeepingItsMode) {
    const SaveCase& c = GetParam();
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString() + "/";
    const std::string target = c.prepare(root);

    TemplateTable table;
    table.loadText("a\tb\r\n", '\t');
    table.SaveTable(target, '\t');

    const std::string written = root + c.expectedFile;
    EXPECT_EQ(readFile(written), "a\tb\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(written.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions together with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, c.expectedMode);
    // No entry starting with a dot, such as a temporary file, may stay behind in the directory.
    EXPECT_THAT(entriesOf(root), ::testing::Not(::testing::Contains(::testing::StartsWith("."))));
}

INSTANTIATE_TEST_SUITE_P(Targets, SaveTest,
                         ::testing::Values(SaveCase{"NewFile",
                                                    [](const std::string& dir) { return dir + "Korvalo.cfg"; },
                                                    "Korvalo.cfg", 0644},
                                           SaveCase{"LongerOldFile",
                                                    [](const std::string& dir) {
                                                        // The new content is 5 bytes long; overwriting
                                                        // without truncating would leave 4995 bytes of the
                                                        // old file behind it.
                                                        writeFile(dir + "Korvalo.cfg", std::string(5000, 'x'));
                                                        ::chmod((dir + "Korvalo.cfg").c_str(), 0600);
                                                        return dir + "Korvalo.cfg";
                                                    },
                                                    "Korvalo.cfg", 0600},
                                           SaveCase{"Symlink",
                                                    [](const std::string& dir) {
                                                        writeFile(dir + "real.cfg", "old\r\n");
                                                        ::chmod((dir + "real.cfg").c_str(), 0640);
                                                        // The link target is relative, so it is looked up in
                                                        // the directory of the link.
                                                        std::filesystem::create_symlink("real.cfg",
                                                                                        dir + "Korvalo.cfg");
                                                        return dir + "Korvalo.cfg";
                                                    },
                                                    "real.cfg", 0640}),
                         [](const ::testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

// SaveTest checks the content behind a link; this one checks that the link itself survives and is
// not replaced by a regular file.
TEST(TemplateTableTest, SavingThroughASymlinkKeepsTheLink) {
    QTemporaryDir dir;
    const std::string link = dir.filePath("Korvalo.cfg").toStdString();
    writeFile(dir.filePath("real.cfg").toStdString(), "old\r\n");
    std::filesystem::create_symlink("real.cfg", link);

    TemplateTable table;
    table.SaveTable(link, '\t');
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// Lets writes beyond a few bytes fail with EFBIG instead of killing the process.
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops, since by default SIGXFSZ ends the process.
    // Lowering just the soft limit matters too: an unprivileged process may raise it again up to
    // the hard limit, which the destructor relies on.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse, so there is no moment with the low limit and the default signal
    // action together.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // A copy would restore the limit and the handler a second time, possibly while another limit
    // is in force.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// A save that must fail, with the file that has to survive it. All paths are relative to the
// temporary directory.
struct FailingSaveCase {
    const char* name;
    const char* target;     // relative to the temporary directory
    const char* oldPath;    // an existing file that must stay as it was, or nullptr
    bool targetIsDirectory; // the target exists as a directory holding oldPath
    bool limitFileSize;
};

void PrintTo(const FailingSaveCase& c, std::ostream* os) {
    *os << c.name;
}

class FailingSaveTest : public ::testing::TestWithParam<FailingSaveCase> {};

TEST_P(FailingSaveTest, LeavesTheOldFileAndThrowsTheMessage) {
    const FailingSaveCase& c = GetParam();
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString() + "/";
    const std::string target = root + c.target;
    const std::string oldContent = kHeaderLine + "#\talt\r\n";
    if (c.targetIsDirectory) {
        QDir().mkpath(target.c_str());
    }
    if (c.oldPath != nullptr) {
        writeFile(root + c.oldPath, oldContent);
    }
    // Taken after the preparation, so that the comparison at the end finds anything the failed
    // save added or removed, including a directory created for the missing one.
    const std::vector<std::string> before = entriesOf(root);

    TemplateTable table;
    table.loadText(kHeaderLine + "\tneu\tb@example.com\tBetreff\tText\tneu\r\n", '\t');
    try {
        // Lives inside the try block because the limit applies to the whole process: unwinding
        // lifts it before the handler and the checks after it run.
        std::optional<FileSizeLimit> limit;
        if (c.limitFileSize) {
            // Far less than the header line alone, so the file can be created but not written
            // completely.
            limit.emplace(8);
        }
        table.SaveTable(target, '\t');
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        // Every failure gives the same text, with the target as the caller passed it.
        EXPECT_EQ(std::string(e.what()), "Datei " + target + " kann nicht erstellt werden");
    }

    if (c.oldPath != nullptr) {
        EXPECT_EQ(readFile(root + c.oldPath), oldContent);
    }
    EXPECT_EQ(entriesOf(root), before);
}

// The directory case holds a file, so the target can be neither written nor replaced by a rename.
// In DirectoryIsAFile the parent in the path is a regular file that must keep its content.
INSTANTIATE_TEST_SUITE_P(
    Targets, FailingSaveTest,
    ::testing::Values(FailingSaveCase{"TargetIsADirectory", "Korvalo.cfg", "Korvalo.cfg/inner", true, false},
                      FailingSaveCase{"DirectoryIsAFile", "plain/Korvalo.cfg", "plain", false, false},
                      FailingSaveCase{"DirectoryMissing", "missing/Korvalo.cfg", nullptr, false, false},
                      FailingSaveCase{"WriteFails", "Korvalo.cfg", "Korvalo.cfg", false, true}),
    [](const ::testing::TestParamInfo<FailingSaveCase>& info) { return std::string(info.param.name); });

// Runs check as an ordinary user in a directory of its own and returns what it reports (empty when all went
// well). Root writes through every file mode, so as root check runs in a child process that drops its rights.
std::string asOrdinaryUser(const std::string& dir, std::string (*check)(const std::string& dir)) {
    // Without root rights the file modes already apply, so no child process is needed.
    if (::geteuid() != 0) {
        return check(dir);
    }
    int report[2];
    // The directory belongs to root, and a QTemporaryDir is open to its owner alone; without the
    // chown the child could not work in it after giving up its rights.
    if (::pipe(report) != 0 || ::chown(dir.c_str(), 65534, 65534) != 0) {
        return "no pipe or no chown";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(30); // a hanging check ends the child, and with it the parent's wait
        ::close(report[0]);
        // The group goes first, because after setuid the process no longer has the right to change
        // it. If either call fails, the check is not run as root but reported.
        const std::string result = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? check(dir) : "no setuid";
        // _exit leaves without running destructors or exit handlers, so the child neither removes
        // the temporary directory the parent still uses nor flushes output buffered before the
        // fork a second time.
        const bool sent = ::write(report[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(report[1]);
    // The parent has closed its own write end by now; as long as that stayed open, read would
    // never see the end of the report.
    std::string result;
    char buffer[512];
    // Reads up to the end before waiting for the child, since a report larger than the pipe's
    // buffer would otherwise block the child in write and the parent in waitpid.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    // Covers a failed fork, a child ended by a signal such as the alarm, and a non-zero exit code.
    // The added text makes the result non-empty, so the calling test fails even if nothing was
    // reported.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result += " (the check did not finish)";
    }
    return result;
}

// The conditions for one save by an ordinary user, and whether it has to succeed.
struct AccessCase {
    const char* name;
    mode_t fileMode;      // 0: no file before the save
    mode_t directoryMode; // of the file's directory during the save
    bool secondLink;      // the file has another name
    bool saved;
};

// Saves over a file of 40 bytes in a directory of its own under each case's conditions and compares the outcome
// with what the case expects: the new content under every name of the file, or the old file untouched and the
// error text.
std::string saveUnderAccessRules(const std::string& root) {
    // The file's own mode decides if it exists: a read-only file is refused even where the
    // directory would allow replacing it, and a writable one is saved even where no new file can
    // be created beside it. Without a file the directory's mode decides.
    const AccessCase cases[] = {
        {"ReadOnlyFileInAnOpenDirectory", 0444, 0755, false, false},
        {"ReadOnlyFileInAClosedDirectory", 0444, 0555, false, false},
        {"WritableFileInAClosedDirectory", 0640, 0555, false, true},
        {"NoFileInAClosedDirectory", 0, 0555, false, false},
        {"WritableFileInAnOpenDirectory", 0604, 0755, false, true},
        {"HardLinkedFile", 0620, 0755, true, true},
    };
    // Longer than the 5 new bytes, so a rest of the old content would be noticed.
    const std::string oldContent(40, 'x');
    const std::string newContent = "a\tb\r\n";
    std::string report;
    for (const AccessCase& c : cases) {
        const std::string dir = root + c.name + "/";
        const std::string file = dir + "Korvalo.cfg";
        const std::string link = dir + "link.cfg";
        ::mkdir(dir.c_str(), 0755);
        if (c.fileMode != 0) {
            // Written before the chmod, because an ordinary user could not open a file of mode
            // 0444 for writing.
            writeFile(file, oldContent);
            ::chmod(file.c_str(), c.fileMode);
        }
        if (c.secondLink) {
            ::link(file.c_str(), link.c_str());
        }
        // The inode is kept to recognise the file later. The directory gets its mode only after
        // this, as neither the file nor its second link could be created in a closed one.
        struct stat before {};
        ::stat(file.c_str(), &before);
        ::chmod(dir.c_str(), c.directoryMode);

        TemplateTable table;
        table.loadText(newContent, '\t');
        std::string error;
        try {
            table.SaveTable(file, '\t');
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        ::chmod(dir.c_str(), 0755);

        // The directory is open again from here on, so that its contents can be removed when the
        // test ends.
        struct stat after {};
        const bool present = ::stat(file.c_str(), &after) == 0;
        const std::string content = readFile(file);
        // Gathers every deviation of the case instead of stopping at the first, as the text may
        // have to travel from the child process to the parent.
        std::string wrong;
        if (c.saved) {
            wrong += error.empty() ? "" : " error " + error;
            wrong += content == newContent ? "" : " content " + content;
            wrong += present && (after.st_mode & 07777) == c.fileMode ? "" : " mode";
            // Both names must show the new content; replacing the file by a rename would leave the
            // second name with the old one.
            wrong += !c.secondLink || readFile(link) == newContent ? "" : " other link";
        } else {
            wrong += error == "Datei " + file + " kann nicht erstellt werden" ? "" : " error " + error;
            // The same inode as before means that the old file itself is still there and not a
            // copy with equal content.
            wrong += c.fileMode == 0 ? (present ? " created" : "")
                                     : (content == oldContent && after.st_ino == before.st_ino ? "" : " changed");
        }
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        // The hard-linked case has two names for its file, the others have one at most.
        wrong += names.size() <= (c.secondLink ? 2u : 1u) ? "" : " temporary file left";
        if (!wrong.empty()) {
            report += std::string(c.name) + ":" + wrong + "\n";
        }
    }
    return report;
}

TEST(TemplateTableTest, SaveFollowsTheFilesAccessRules) {
    QTemporaryDir dir;
    // The slash at the end is needed because the check appends the case names directly to the
    // path.
    EXPECT_EQ(asOrdinaryUser(dir.path().toStdString() + "/", saveUnderAccessRules), "");
}

TEST(TemplateTableTest, SaveKeepsTheFilesOwnerWhereItMay) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    QTemporaryDir dir;
    const std::string file = dir.filePath("Korvalo.cfg").toStdString();
    writeFile(file, "old\r\n");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    TemplateTable table;
    table.loadText("a\tb\r\n", '\t');
    table.SaveTable(file, '\t');
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The save runs as root, so a newly created replacement would belong to root unless it were
    // given the old owner and group.
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(file), "a\tb\r\n");
}

// Runs each test with a QAbstractItemModelTester attached to the table. The tester checks the
// model as it changes and reports broken rules as Qt warnings, which are collected here and fail
// the test in TearDown.
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_warnings.clear();
        // Installed before the tester is created, since that already checks the model once. Qt
        // takes a plain function pointer, so the lambda cannot capture this and writes to a static
        // member.
        m_oldHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg && type != QtInfoMsg) {
                s_warnings.push_back(text.toStdString());
            }
        });
        m_tester = std::make_unique<QAbstractItemModelTester>(&m_table,
                                                              QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    void TearDown() override {
        // The tester goes first, while its warnings are still collected, and Qt's previous handler
        // is back before the expectation is evaluated.
        m_tester.reset();
        qInstallMessageHandler(m_oldHandler);
        EXPECT_THAT(s_warnings, ::testing::IsEmpty());
    }

    // Shared by all tests of the fixture, which is why SetUp empties it.
    static inline std::vector<std::string> s_warnings;
    QtMessageHandler m_oldHandler = nullptr;
    TemplateTable m_table;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

TEST_F(ModelTest, ShowsEveryCellButTheMarkerText) {
    // The d is written as \x64 because it would otherwise be read as part of the escape \xE4.
    m_table.loadText(kHeaderLine + "#\tBesch\xE4\x64igt\r\n", '\t');

    // The marker is withheld from display but remains available through the edit role.
    EXPECT_FALSE(m_table.data(m_table.index(1, 0), Qt::DisplayRole).isValid());
    EXPECT_EQ(m_table.data(m_table.index(1, 0), Qt::EditRole).toString(), QStringLiteral("#"));
    EXPECT_EQ(m_table.data(m_table.index(1, 1), Qt::DisplayRole).toString(), QString::fromUtf16(u"Besch\u00E4digt"));
    // Headings come from row 0 of the table, converted from Windows-1252 to Unicode.
    EXPECT_EQ(m_table.headerData(2, Qt::Horizontal).toString(), QString::fromUtf16(u"Empf\u00E4nger"));
    EXPECT_FALSE(m_table.headerData(0, Qt::Horizontal).isValid());
}

TEST_F(ModelTest, OnlyDataCellsAreEditable) {
    struct Case {
        const char* file;
        int row;
        int col;
        bool editable;
    };
    // The order matters because all cases share one table: a one-line file sets FixedRows to 0 for
    // good, so the cases that need a header row have to come first.
    const Case cases[] = {
        {"h\th\r\nd\td\r\n", 0, 1, false}, {"h\th\r\nd\td\r\n", 1, 0, false}, {"h\th\r\nd\td\r\n", 1, 1, true},
        {"d\td\r\n", 0, 1, true},          {"d\td\r\n", 0, 0, false},
    };
    for (const Case& c : cases) {
        m_table.loadText(c.file, '\t');
        const std::string before = m_table.cell(c.col, c.row);
        const QModelIndex index = m_table.index(c.row, c.col);
        EXPECT_EQ(m_table.flags(index).testFlag(Qt::ItemIsEditable), c.editable) << c.file << c.row << c.col;
        EXPECT_EQ(m_table.setData(index, QStringLiteral("neu")), c.editable);
        EXPECT_EQ(m_table.cell(c.col, c.row), c.editable ? "neu" : before);
        // Loading clears the flag, so an accepted edit in one case does not carry over into the
        // next.
        EXPECT_EQ(m_table.TableModified, c.editable);
    }
}

TEST_F(ModelTest, EditsStoreWindows1252AndMarkTheTableOnlyWhenTheTextChanges) {
    const QModelIndex index = m_table.index(1, 3);
    // Writing an empty text into an empty cell is accepted but changes nothing, so the table stays
    // unmarked.
    ASSERT_TRUE(m_table.setData(index, QString()));
    EXPECT_FALSE(m_table.TableModified);

    ASSERT_TRUE(m_table.setData(index, QString::fromUtf16(u"Gr\u00FC\u00DFe \u20AC")));
    // The euro sign is stored as the single byte 0x80. The literal is split before the e, which
    // would otherwise count as a hex digit of \xDF.
    EXPECT_EQ(m_table.cell(3, 1), "Gr\xFC\xDF"
                                  "e \x80");
    EXPECT_TRUE(m_table.TableModified);

    m_table.TableModified = false;
    // The same text again: the comparison with the stored cell must hold for converted characters
    // too.
    ASSERT_TRUE(m_table.setData(index, QString::fromUtf16(u"Gr\u00FC\u00DFe \u20AC")));
    EXPECT_FALSE(m_table.TableModified);
}

TEST_F(ModelTest, InsertingAndDeletingRowsMovesTheCellsWithoutMarkingTheTable) {
    m_table.loadText("h\r\na\r\nb\r\n", '\t');
    // Inserting at 2 pushes b down to row 3; inserting at RowCount appends a row at the end.
    m_table.insertTableRow(2);
    m_table.insertTableRow(m_table.RowCount());
    EXPECT_EQ(m_table.saveText('\t'), "h\t\r\na\t\r\n\t\r\nb\t\r\n\t\r\n");

    m_table.deleteTableRow(1);
    EXPECT_EQ(m_table.saveText('\t'), "h\t\r\n\t\r\nb\t\r\n\t\r\n");
    EXPECT_FALSE(m_table.TableModified);
}

TEST_F(ModelTest, DeletingDownToOneRowEndsTheHeaderRowAndTheLastRowIsOnlyEmptied) {
    m_table.loadText("h\tx\r\na\ty\r\n", '\t');
    // Row 0 remains and turns from header into data row. Deleting it as well just empties its
    // cells, since a table keeps at least one row.
    m_table.deleteTableRow(1);
    EXPECT_EQ(m_table.FixedRows(), 0);
    m_table.deleteTableRow(0);
    EXPECT_EQ(m_table.RowCount(), 1);
    EXPECT_EQ(m_table.saveText('\t'), "\t\r\n");
}

TEST_F(ModelTest, ResizingKeepsCellsInsideAndEmptiesNewOnes) {
    m_table.loadText("a\tb\tc\r\nd\te\tf\r\n", '\t');
    // Narrowing to two columns drops c and f for good: widening to four afterwards brings empty
    // cells, not the old ones.
    m_table.setColCount(2);
    m_table.setRowCount(3);
    m_table.setColCount(4);
    EXPECT_EQ(cellsOf(m_table), (Rows{{"a", "b", "", ""}, {"d", "e", "", ""}, {"", "", "", ""}}));
    m_table.setRowCount(1);
    // Shrinking to one row ends the header row in the same way as deleting or loading down to one
    // row.
    EXPECT_EQ(m_table.FixedRows(), 0);
    EXPECT_EQ(m_table.saveText('\t'), "a\tb\t\t\r\n");
}

TEST_F(ModelTest, CellsOutsideTheTableReadEmptyAndIgnoreWrites) {
    // The default table has columns 0 to 5 and rows 0 and 1, so the first write misses by its
    // column and the second by its row.
    m_table.setCell(9, 1, "x");
    m_table.setCell(1, 5, "x");
    EXPECT_EQ(m_table.cell(9, 1), "");
    EXPECT_EQ(m_table.cell(-1, 0), "");
    EXPECT_EQ(m_table.saveText('\t'), "\t\t\t\t\t\r\n\t\t\t\t\t\r\n");
}

} // namespace
