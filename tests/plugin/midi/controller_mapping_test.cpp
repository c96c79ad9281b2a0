/*
 * Tests a table that ties controllers to parameters or extra targets: assigning and clearing, the
 * limits on stored targets, the binary block and the map file. Many cases prepare a map, attach a
 * counter to its change event, act, then compare entries and the number of notifications. Damaged
 * blocks are written by hand with the same binary writer, so they can hold values the map itself
 * would refuse. The file cases work in a temporary folder, and one caps the file size to make a
 * save fail part way.
 */
#include "plugin/midi/controller_mapping.h"

#include <climits>
#include <csignal>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "core/io/binary_data.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace {

// Counts the map's change notifications and checks their sender.
struct ChangeCounter
{
    // Attach it after the setup assignments, or they are counted too. The handler keeps a pointer
    // to this object and is not removed, so the map must not send a change once the counter is
    // gone.
    explicit ChangeCounter(ControllerMapping& map) : map(map)
    {
        map.mappingChanged.addHandler([this](void* sender) {
            ++count;
            // A plain map would name the constructor's parameter, which the lambda does not
            // capture.
            EXPECT_EQ(sender, &this->map);
        });
    }
    ControllerMapping& map;
    int count = 0;
};

// Takes a snapshot indexed by controller, so one comparison also catches a change to an entry the
// test did not name.
std::vector<std::int32_t> entriesOf(const ControllerMapping& map)
{
    std::vector<std::int32_t> out;
    for (int c = 0; c < ControllerMapping::controllerCount; ++c)
        out.push_back(map.entry(c));
    return out;
}

// Builds a block without ControllerMapping: tag and version, then one 32-bit integer per entry.
// Nothing is checked here, which lets tests store a wrong tag or an impossible target.
std::string blockBytes(const char* tag, std::int32_t version, const std::vector<std::int32_t>& entries)
{
    std::ostringstream out;
    BinaryDataWriter writer(&out);
    writer.writeSignature(tag, version);
    for (std::int32_t e : entries)
        writer.writeInt32(e);
    return out.str();
}

std::vector<std::int32_t> allUnmapped() { return std::vector<std::int32_t>(ControllerMapping::controllerCount, -1); }

// A false result does not mean the map is unchanged: a block cut short still applies its leading
// entries.
bool readBlock(ControllerMapping& map, const std::string& bytes)
{
    std::istringstream in(bytes);
    BinaryDataReader reader(&in);
    return map.read(reader);
}

std::string fileBytes(const std::string& path)
{
    std::string bytes;
    readFileBytes(path, bytes);
    return bytes;
}

} // namespace

TEST(ControllerMapping, StartsUnmapped)
{
    ControllerMapping map;
    EXPECT_EQ(entriesOf(map), allUnmapped());
    EXPECT_EQ(map.entry(-1), -1);
    EXPECT_EQ(map.entry(128), -1);
    EXPECT_EQ(map.controllerFor(0), -1);
}

TEST(ControllerMapping, AssigningAHeldParameterMovesItWithOneNotification)
{
    ControllerMapping map;
    map.assign(3, 5);
    ChangeCounter changes(map);

    // A parameter has at most one controller, so giving 5 to controller 10 takes it from 3. Two
    // entries change, yet handlers hear of it once.
    map.assign(10, 5);
    EXPECT_EQ(map.entry(3), -1);
    EXPECT_EQ(map.entry(10), 5);
    EXPECT_EQ(map.controllerFor(5), 10);
    EXPECT_EQ(changes.count, 1);

    // The same assignment again changes nothing.
    map.assign(10, 5);
    EXPECT_EQ(changes.count, 1);

    // A controller that held another parameter takes the new one.
    map.assign(4, 6);
    map.assign(4, 7);
    EXPECT_EQ(map.entry(4), 7);
    EXPECT_EQ(map.controllerFor(6), -1);
    // One for the move, none for the repeat, then one each for 4 to 6 and 4 to 7.
    EXPECT_EQ(changes.count, 3);
}

TEST(ControllerMapping, AssignWithMinusOneRemoves)
{
    ControllerMapping map;
    map.assign(10, 5);
    map.assign(11, 6);
    ChangeCounter changes(map);

    // -1 works from either side: as the controller it frees the parameter, as the target it
    // empties the controller.
    map.assign(-1, 5); // parameter 5 loses its controller
    EXPECT_EQ(map.entry(10), -1);
    EXPECT_EQ(map.entry(11), 6);
    EXPECT_EQ(changes.count, 1);

    map.assign(11, -1); // controller 11 is cleared
    EXPECT_EQ(map.entry(11), -1);
    EXPECT_EQ(changes.count, 2);

    map.assign(-1, 5); // nothing left to remove
    map.assign(11, -1);
    EXPECT_EQ(changes.count, 2);
}

TEST(ControllerMapping, AssignIgnoresWhatIsOutOfRange)
{
    ControllerMapping map;
    map.setTargetLimits(100, 2);
    ChangeCounter changes(map);
    // The limits allow targets 0 to 99, the base and base + 1. Each row breaks one bound next to a
    // valid partner. The low controller is -2 because -1 is the request to remove.
    const struct
    {
        int controller;
        std::int32_t target;
    } rows[] = {{128, 1}, {-2, 1}, {1000, 1}, {5, -2}, {5, INT_MIN}, {5, 100}, {5, ControllerMapping::extraTargetBase + 2},
        {5, INT_MAX}};
    for (const auto& row : rows)
        map.assign(row.controller, row.target);
    EXPECT_EQ(entriesOf(map), allUnmapped());
    EXPECT_EQ(changes.count, 0);

    map.assign(5, 99);
    map.assign(6, ControllerMapping::extraTargetBase + 1);
    EXPECT_EQ(map.entry(5), 99);
    EXPECT_EQ(map.entry(6), ControllerMapping::extraTargetBase + 1);
}

TEST(ControllerMapping, ClearAllNotifiesOnceWhenSomethingWasMapped)
{
    ControllerMapping map;
    map.assign(1, 1);
    map.assign(2, 2);
    map.assign(127, 3);
    ChangeCounter changes(map);
    map.clearAll();
    EXPECT_EQ(entriesOf(map), allUnmapped());
    EXPECT_EQ(changes.count, 1);
    map.clearAll();
    EXPECT_EQ(changes.count, 1);
}

TEST(ControllerMapping, NarrowerLimitsDropEntriesTheyNoLongerAllow)
{
    ControllerMapping map;
    map.assign(1, 50);
    map.assign(2, 150);
    map.assign(3, ControllerMapping::extraTargetBase + 3);
    ChangeCounter changes(map);
    // Existing entries are checked again under new limits: 150 is past the last parameter, 99, and
    // base + 3 is past the single extra target. Both go in one notification.
    map.setTargetLimits(100, 1);
    EXPECT_EQ(map.entry(1), 50);
    EXPECT_EQ(map.entry(2), -1);
    EXPECT_EQ(map.entry(3), -1);
    EXPECT_EQ(changes.count, 1);
}

TEST(ControllerMapping, BlockRoundTrip)
{
    ControllerMapping map;
    map.assign(0, 0);
    map.assign(7, 42);
    map.assign(64, 99);
    map.assign(127, ControllerMapping::extraTargetBase + 2);

    std::ostringstream out;
    BinaryDataWriter writer(&out);
    map.write(writer);
    const std::string bytes = out.str();
    // 8 bytes of tag and version plus 128 entries of 4 bytes: 8 + 512 = 520.
    ASSERT_EQ(bytes.size(), 520u);
    ASSERT_EQ(bytes.size(), ControllerMapping::blockSize);
    EXPECT_EQ(bytes.substr(0, 4), "KLCM");
    // Numbers are stored low byte first, and entry n starts at 8 + 4 * n. Controller 7 is at 36
    // with 42 = 0x2a; controller 127 is at 516 with 0x00100002, the extra base 0x100000 plus 2.
    EXPECT_EQ(bytes.substr(4, 4), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(bytes.substr(8 + 4 * 7, 4), std::string("\x2a\x00\x00\x00", 4));
    EXPECT_EQ(bytes.substr(8 + 4 * 1, 4), std::string("\xff\xff\xff\xff", 4));
    EXPECT_EQ(bytes.substr(8 + 4 * 127, 4), std::string("\x02\x00\x10\x00", 4));

    ControllerMapping copy;
    ChangeCounter changes(copy);
    EXPECT_TRUE(readBlock(copy, bytes));
    EXPECT_EQ(entriesOf(copy), entriesOf(map));
    EXPECT_EQ(changes.count, 1);

    // Reading the same block again changes nothing and stays quiet.
    EXPECT_TRUE(readBlock(copy, bytes));
    EXPECT_EQ(changes.count, 1);
}

TEST(ControllerMapping, ReadAcceptsAnyVersion)
{
    std::vector<std::int32_t> entries = allUnmapped();
    entries[3] = 4;
    ControllerMapping map;
    EXPECT_TRUE(readBlock(map, blockBytes("KLCM", 7, entries)));
    EXPECT_EQ(map.entry(3), 4);
}

TEST(ControllerMapping, WrongTagChangesNothing)
{
    ControllerMapping map;
    map.assign(3, 4);
    ChangeCounter changes(map);
    // The 9 would show at entry 0 if part of a rejected block were applied. The two short inputs
    // end before a full tag.
    std::vector<std::int32_t> entries(128, 9);
    for (const std::string& bytes : {blockBytes("KLCX", 1, entries), std::string("KLC"), std::string()}) {
        EXPECT_FALSE(readBlock(map, bytes));
        EXPECT_EQ(map.entry(3), 4);
        EXPECT_EQ(map.entry(0), -1);
    }
    EXPECT_EQ(changes.count, 0);
}

TEST(ControllerMapping, TruncatedBlockKeepsWhatWasRead)
{
    ControllerMapping map;
    map.assign(100, 77);
    ChangeCounter changes(map);
    std::vector<std::int32_t> entries = allUnmapped();
    entries[0] = 10;
    entries[1] = 11;
    entries[2] = 12;
    // Two whole entries and half of the third.
    const std::string bytes = blockBytes("KLCM", 1, entries).substr(0, 8 + 4 * 2 + 2);
    // The half entry is dropped, not built from its two bytes, and controller 100, which the data
    // never reaches, keeps its target. Handlers are told despite the failure, because the table
    // did change.
    EXPECT_FALSE(readBlock(map, bytes));
    EXPECT_EQ(map.entry(0), 10);
    EXPECT_EQ(map.entry(1), 11);
    EXPECT_EQ(map.entry(2), -1);
    EXPECT_EQ(map.entry(100), 77);
    EXPECT_EQ(changes.count, 1);
}

TEST(ControllerMapping, EntriesOutOfRangeAreReadAsUnmapped)
{
    // A damaged map must never lead the audio thread to a parameter that does
    // not exist.
    struct Row
    {
        std::int32_t stored;
        std::int32_t loaded;
    };
    // The row index is also the controller number. Rows sit on both sides of each bound: 99 and
    // 100 for parameters, base + 1 and base + 2 for extra targets, and 0x0FFFFF is the last number
    // below the base.
    const Row rows[] = {
        {-1, -1},
        {-2, -1},
        {-5, -1},
        {INT_MIN, -1},
        {0, 0},
        {99, 99},
        {100, -1},
        {0x0FFFFF, -1},
        {ControllerMapping::extraTargetBase, ControllerMapping::extraTargetBase},
        {ControllerMapping::extraTargetBase + 1, ControllerMapping::extraTargetBase + 1},
        {ControllerMapping::extraTargetBase + 2, -1},
        {INT_MAX, -1},
    };
    std::vector<std::int32_t> entries = allUnmapped();
    for (std::size_t i = 0; i < std::size(rows); ++i)
        entries[i] = rows[i].stored;

    ControllerMapping map;
    map.setTargetLimits(100, 2);
    map.assign(127, 5); // overwritten by the block's -1
    EXPECT_TRUE(readBlock(map, blockBytes("KLCM", 1, entries)));
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(map.entry(static_cast<int>(i)), rows[i].loaded) << "stored " << rows[i].stored;
    EXPECT_EQ(map.entry(127), -1);

    // Without limits set, plain indices pass but negative values and values
    // past the extra targets still do not.
    ControllerMapping open;
    EXPECT_TRUE(readBlock(open, blockBytes("KLCM", 1, entries)));
    EXPECT_EQ(open.entry(1), -1);
    EXPECT_EQ(open.entry(3), -1);
    // A map without limits can hold an index far beyond a real parameter list, so whoever uses the
    // entry must check it.
    EXPECT_EQ(open.entry(7), 0x0FFFFF);
    EXPECT_EQ(open.entry(10), ControllerMapping::extraTargetBase + 2);
    EXPECT_EQ(open.entry(11), -1);
}

TEST(ControllerMapping, MapFileRoundTrip)
{
    testsupport::TempFolder folder;
    const std::string path = folder.file("Kelvarine/Quellix 3/MidiControllerMap.klm");
    ControllerMapping map;
    map.assign(1, 10);
    map.assign(74, 20);
    ASSERT_TRUE(map.saveFile(path)); // creates the missing folders
    EXPECT_EQ(fileBytes(path).size(), 520u);

    ControllerMapping loaded;
    EXPECT_TRUE(loaded.loadFile(path));
    EXPECT_EQ(entriesOf(loaded), entriesOf(map));

    // Saving over a longer file leaves exactly the block.
    ASSERT_TRUE(writeFileAtomically(path, std::string(2000, 'x')));
    // Writing over the old bytes in place would leave the file 2000 bytes long, with x after the
    // block.
    ASSERT_TRUE(map.saveFile(path));
    EXPECT_EQ(fileBytes(path).size(), 520u);
    EXPECT_EQ(fileBytes(path).substr(0, 4), "KLCM");
}

TEST(ControllerMapping, MissingOrForeignFileLoadsNothing)
{
    testsupport::TempFolder folder;
    ControllerMapping map;
    map.assign(5, 6);
    EXPECT_FALSE(map.loadFile(folder.file("none.klm")));
    ASSERT_TRUE(writeFileAtomically(folder.file("foreign.klm"), "PNG!this is not a map"));
    EXPECT_FALSE(map.loadFile(folder.file("foreign.klm")));
    EXPECT_EQ(map.entry(5), 6);
}

namespace {

// Caps the size of files this process may write, so writing fails part way.
class FileSizeCap
{
public:
    // The signal is ignored before the limit drops, because SIGXFSZ by default ends the process;
    // once ignored, a write past the limit fails with an error. Only the soft limit is lowered,
    // since an unprivileged process could not raise the hard limit again.
    explicit FileSizeCap(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit capped = previous;
        capped.rlim_cur = bytes;
        active = setrlimit(RLIMIT_FSIZE, &capped) == 0;
    }
    // Lifts the limit before the signal's old action returns. A failed assertion that leaves the
    // scope early runs this too.
    ~FileSizeCap()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    bool isActive() const { return active; }

private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
    bool active = false;
};

} // namespace

TEST(ControllerMapping, FailedSaveLeavesTheOldFile)
{
    testsupport::TempFolder folder;
    const std::string path = folder.file("MidiControllerMap.klm");
    ControllerMapping old;
    old.assign(1, 10);
    ASSERT_TRUE(old.saveFile(path));
    const std::string before = fileBytes(path);

    ControllerMapping changed;
    changed.assign(2, 20);
    {
        // 100 bytes is less than the 520 of a block, so the save cannot finish. The inner scope
        // ends this process-wide cap right after the save.
        FileSizeCap cap(100);
        ASSERT_TRUE(cap.isActive());
        EXPECT_FALSE(changed.saveFile(path));
    }
    EXPECT_EQ(fileBytes(path), before);
    ControllerMapping loaded;
    EXPECT_TRUE(loaded.loadFile(path));
    EXPECT_EQ(loaded.entry(1), 10);
    EXPECT_EQ(loaded.entry(2), -1);

    // No temporary is left beside the map.
    int files = 0;
    // Counted before the blocker file is added below.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path()))
        ++files;
    EXPECT_EQ(files, 1);

    // A folder that cannot be made fails the same way.
    ASSERT_TRUE(writeFileAtomically(folder.file("blocker"), "file"));
    EXPECT_FALSE(changed.saveFile(folder.file("blocker/sub/MidiControllerMap.klm")));
}

TEST(ControllerMapping, MapFileLivesInTheProductSettingsFolder)
{
    const std::string path = midiControllerMapPath("Quellix 3");
    const std::string tail = "/Kelvarine/Quellix 3/MidiControllerMap.klm";
    ASSERT_GE(path.size(), tail.size());
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
    const char* appData = std::getenv("QX_APPDATA_DIR");
    ASSERT_NE(appData, nullptr);
    // rfind from position 0 can match only at the start, so this tests for a prefix. The test run
    // must have QX_APPDATA_DIR set.
    EXPECT_EQ(path.rfind(appData, 0), 0u);
}
