// The preset-discovery provider against a recording indexer and receiver.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "core/io/registry_serializer.h"
#include "formats/clap/clap_preset_provider.h"
#include "platform/folders.h"
#include "support/temp_folder.h"

namespace {

// Turns the provider's declarations into text lines in call order, so one vector comparison checks
// content, order and count. CLAP callbacks are plain C function pointers: the lambdas capture
// nothing and find their object through indexer_data.
struct Indexer
{
    Indexer()
    {
        indexer.clap_version = CLAP_VERSION_INIT;
        indexer.name = "indexer";
        indexer.vendor = "tests";
        indexer.url = "";
        indexer.version = "1";
        // Ties the table to this address. A copied Indexer would still report into the object it
        // was copied from.
        indexer.indexer_data = this;
        indexer.declare_filetype = [](const clap_preset_discovery_indexer_t* i,
                                       const clap_preset_discovery_filetype_t* type) {
            auto* t = static_cast<Indexer*>(i->indexer_data);
            t->calls.push_back(std::string("filetype:") + type->name + "|" + type->description + "|"
                + type->file_extension);
            return t->acceptFiletype;
        };
        indexer.declare_location = [](const clap_preset_discovery_indexer_t* i,
                                       const clap_preset_discovery_location_t* location) {
            auto* t = static_cast<Indexer*>(i->indexer_data);
            t->calls.push_back("location:" + std::to_string(location->flags) + "|" + location->name + "|"
                + std::to_string(location->kind));
            // Copied into a string, so the test can read the path after the provider's own buffer
            // is gone.
            t->location = location->location;
            return t->acceptLocation;
        };
        indexer.declare_soundpack = [](const clap_preset_discovery_indexer_t*,
                                        const clap_preset_discovery_soundpack*) { return false; };
        indexer.get_extension = [](const clap_preset_discovery_indexer_t*, const char*) -> const void* {
            return nullptr;
        };
    }

    clap_preset_discovery_indexer_t indexer{};
    std::vector<std::string> calls;
    std::string location;
    bool acceptLocation = true;
    bool acceptFiletype = true;
};

// The receiving counterpart of Indexer. Lines pile up across get_metadata calls, so a test that
// makes several clears `calls` in between.
struct Receiver
{
    Receiver()
    {
        receiver.receiver_data = this;
        receiver.on_error = [](const clap_preset_discovery_metadata_receiver_t* r, std::int32_t, const char*) {
            self(r)->calls.push_back("on_error");
        };
        // The one callback here with an answer: acceptBegin = false plays a host that does not
        // want the preset.
        receiver.begin_preset = [](const clap_preset_discovery_metadata_receiver_t* r, const char* name,
                                    const char* key) {
            self(r)->calls.push_back(std::string("begin:") + name + "|" + key);
            return self(r)->acceptBegin;
        };
        receiver.add_plugin_id = [](const clap_preset_discovery_metadata_receiver_t* r,
                                     const clap_universal_plugin_id_t* id) {
            self(r)->calls.push_back(std::string("plugin:") + id->abi + "|" + id->id);
        };
        receiver.set_soundpack_id = [](const clap_preset_discovery_metadata_receiver_t* r, const char*) {
            self(r)->calls.push_back("soundpack");
        };
        receiver.set_flags = [](const clap_preset_discovery_metadata_receiver_t* r, std::uint32_t flags) {
            self(r)->calls.push_back("flags:" + std::to_string(flags));
        };
        receiver.add_creator = [](const clap_preset_discovery_metadata_receiver_t* r, const char* creator) {
            self(r)->calls.push_back(std::string("creator:") + creator);
        };
        receiver.set_description = [](const clap_preset_discovery_metadata_receiver_t* r, const char* text) {
            self(r)->calls.push_back(std::string("description:") + text);
        };
        // Only the fact of the call is kept, not the times. A provider that started sending
        // timestamps would break the exact lists expected below.
        receiver.set_timestamps = [](const clap_preset_discovery_metadata_receiver_t* r, clap_timestamp,
                                      clap_timestamp) { self(r)->calls.push_back("timestamps"); };
        receiver.add_feature = [](const clap_preset_discovery_metadata_receiver_t* r, const char* feature) {
            self(r)->calls.push_back(std::string("feature:") + feature);
        };
        receiver.add_extra_info = [](const clap_preset_discovery_metadata_receiver_t* r, const char*,
                                      const char*) { self(r)->calls.push_back("extra"); };
    }
    static Receiver* self(const clap_preset_discovery_metadata_receiver_t* r)
    {
        return static_cast<Receiver*>(r->receiver_data);
    }

    clap_preset_discovery_metadata_receiver_t receiver{};
    std::vector<std::string> calls;
    bool acceptBegin = true;
};

class ClapPresetProviderTest : public ::testing::Test
{
protected:
    // The setting has to be stored before init, which picks the folder to declare. TearDown stores
    // an empty value, which selects the default folder, so the setting does not go on naming a
    // deleted temporary folder.
    void SetUp() override { setPresetFolderValue(folder.path().string()); }
    void TearDown() override { setPresetFolderValue(""); }

    static void setPresetFolderValue(const std::string& value)
    {
        RegistryWriter writer(getRegistryKeyPath("Quellix", 3));
        writer.serializeString("PresetFolder", value, std::string());
    }
    // A provider made as the factory makes it, and initialised.
    ClapPresetProvider* makeProvider(bool expectInit = true)
    {
        // The new owner is built before the assignment releases the old one, so on a repeated call
        // two providers exist for a moment.
        provider = std::make_unique<ProviderOwner>(&indexer.indexer);
        const clap_preset_discovery_provider_t* p = provider->get()->clapProvider();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns
        // void.
        EXPECT_EQ(p->init(p), expectInit);
        return provider->get();
    }
    // Needs a provider from makeProvider, which it dereferences without a check. What the provider
    // reports ends up in receiver.calls.
    bool metadata(const std::string& location, std::uint32_t kind = CLAP_PRESET_DISCOVERY_LOCATION_FILE)
    {
        const clap_preset_discovery_provider_t* p = provider->get()->clapProvider();
        return p->get_metadata(p, kind, location.c_str(), &receiver.receiver);
    }
    std::string writePreset(const std::string& name, const std::string& presetSection)
    {
        // presetSection lands inside [Preset], after the two header lines. A subfolder in name
        // must already exist, since ofstream creates no directories. The temporary stream closes
        // at the end of the statement, so the file is complete on return.
        const std::string path = folder.file(name);
        std::ofstream(path, std::ios::binary) << "[Preset]\nSignature=QX3p\nVersion=2\n" << presetSection
                                              << "\n[Parameters]\nThreshold=-20\n";
        return path;
    }

    // Destroys the provider through its own table.
    class ProviderOwner
    {
    public:
        explicit ProviderOwner(const clap_preset_discovery_indexer_t* indexer)
            : object(new ClapPresetProvider(indexer, &descriptor))
        {
        }
        // The owner has no delete of its own: the table's destroy is the one release of the object
        // made with new.
        ~ProviderOwner() { object->clapProvider()->destroy(object->clapProvider()); }
        ClapPresetProvider* get() const { return object; }

    private:
        // Declared before object, so it exists when the constructor passes its address on, and it
        // is still there while the destructor body calls destroy.
        clap_preset_discovery_provider_descriptor_t descriptor{};
        ClapPresetProvider* object;
    };

    testsupport::TempFolder folder;
    Indexer indexer;
    Receiver receiver;
    // Declared last and so destroyed first, while the indexer whose address it was given is still
    // alive.
    std::unique_ptr<ProviderOwner> provider;
};

TEST_F(ClapPresetProviderTest, DeclaresTheFolderAndTheFileType)
{
    makeProvider();
    EXPECT_EQ(indexer.calls, (std::vector<std::string>{"location:3|Quellix Preset Folder|0",
                                 "filetype:Kelvarine Preset|Preset for a Kelvarine plugin|klp"}));
    EXPECT_EQ(indexer.location, folder.path().string());
}

TEST_F(ClapPresetProviderTest, TheSettingIsUsedOnlyForAnExistingAbsoluteFolder)
{
    const std::string fallback = getDefaultPresetFolder("Quellix 3");
    const std::string file = folder.file("plain.txt");
    std::ofstream(file) << "x";
    struct Case
    {
        std::string value;
        std::string declared;
    };
    const Case cases[] = {
        {folder.path().string(), folder.path().string()},
        {"", fallback},
        {"relative/folder", fallback},
        {folder.file("missing"), fallback},
        {file, fallback},
    };
    for (const Case& c : cases) {
        setPresetFolderValue(c.value);
        // Without this, a provider that declared nothing would leave the previous path in place,
        // and the four fallback cases in a row would still pass.
        indexer.location.clear();
        makeProvider();
        EXPECT_EQ(indexer.location, c.declared) << c.value;
    }
}

TEST_F(ClapPresetProviderTest, ARefusalEndsInit)
{
    indexer.acceptLocation = false;
    makeProvider(false);
    EXPECT_EQ(indexer.calls.size(), 1u);

    // The counts are cumulative: uncleared, the second init would be seen as 1 + 2 = 3 calls.
    indexer.calls.clear();
    indexer.acceptLocation = true;
    indexer.acceptFiletype = false;
    makeProvider(false);
    EXPECT_EQ(indexer.calls.size(), 2u);
}

TEST_F(ClapPresetProviderTest, ReportsMetadataAndFlagsFavourites)
{
    const std::string full = writePreset("Full.klp", "Author=Anna\nDescription=Glue\nTags=Drums,Bus\n");
    const std::string bare = writePreset("Bare.klp", "Tags=Vocal\n");
    std::filesystem::create_directories(folder.file("Sub"));
    // An empty section, so the only things left to report are the name, the plugin id and the
    // favourite mark.
    const std::string deep = writePreset("Sub/Deep.klp", "");
    // The stored folder has no trailing separator; the favourites file is still
    // found, and a line written with backslashes names the same file.
    std::ofstream(folder.file("Favorites.txt")) << "# favourites\nFull.klp\nSub\\Deep.klp\n";

    makeProvider();
    const std::string id = "plugin:clap|com.Kelvarine.Quellix.3";
    ASSERT_TRUE(metadata(full));
    // The order is part of the expectation. "Drums,Bus" is split at the comma into two features.
    // The flags value 11 is the 3 declared with the folder plus 8, and it appears for the two
    // files the favourites list names.
    EXPECT_EQ(receiver.calls, (std::vector<std::string>{"begin:Full|" + full, "creator:Anna", "description:Glue",
                                  "flags:11", id, "feature:Drums", "feature:Bus"}));
    receiver.calls.clear();
    ASSERT_TRUE(metadata(bare));
    // A missing Author or Description produces no call at all, not an empty string, and a file
    // outside the favourites list gets no flags call.
    EXPECT_EQ(receiver.calls, (std::vector<std::string>{"begin:Bare|" + bare, id, "feature:Vocal"}));
    receiver.calls.clear();
    ASSERT_TRUE(metadata(deep));
    EXPECT_EQ(receiver.calls, (std::vector<std::string>{"begin:Deep|" + deep, "flags:11", id}));
}

TEST_F(ClapPresetProviderTest, OnlyRegularPresetFilesInsideTheLocationAreRead)
{
    const std::string good = writePreset("Good.klp", "Author=Anna\n");
    std::filesystem::create_directories(folder.file("Folder.klp"));
    std::ofstream(folder.file("Notes.txt")) << "[Preset]\nAuthor=Anna\n";
    testsupport::TempFolder outside;
    const std::string away = outside.file("Away.klp");
    std::ofstream(away) << "[Preset]\nAuthor=Anna\n";
    // The link itself lies in the folder and has the right extension, and its target is a regular
    // file, so a check that follows links or looks at the name alone would accept it.
    std::filesystem::create_symlink(away, folder.file("Link.klp"));
    // A sibling whose name starts with the folder's name is outside it.
    const std::string sibling = folder.path().string() + "x";
    // For a folder /tmp/a this is /tmp/ax: a plain text prefix test would take it for a child. It
    // lies outside the TempFolder, hence the remove_all below.
    std::filesystem::create_directories(sibling);
    std::ofstream(sibling + "/Good.klp") << "[Preset]\nAuthor=Anna\n";
    makeProvider();

    // The last entry reaches the sibling's file through "..", so its text begins with the folder
    // although the resolved path leaves it.
    const std::string refused[] = {folder.file("Missing.klp"), folder.file("Folder.klp"), folder.file("Notes.txt"),
        away, folder.file("Link.klp"), sibling + "/Good.klp",
        folder.file("../" + folder.path().filename().string() + "x/Good.klp")};
    for (const std::string& path : refused) {
        EXPECT_FALSE(metadata(path)) << path;
        // The refusal comes before begin_preset; not even on_error is called.
        EXPECT_TRUE(receiver.calls.empty()) << path;
    }
    // The same file is accepted as far as begin_preset below, so here the location kind alone
    // causes the refusal.
    EXPECT_FALSE(metadata(good, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN));
    EXPECT_TRUE(receiver.calls.empty());

    std::filesystem::remove_all(sibling);

    // When the receiver declines, get_metadata returns false and sends nothing after the begin
    // call.
    receiver.acceptBegin = false;
    EXPECT_FALSE(metadata(good));
    EXPECT_EQ(receiver.calls.size(), 1u);
}

TEST_F(ClapPresetProviderTest, AnUnreadablePresetStillShowsItsFileName)
{
    const std::string path = folder.file("Broken.klp");
    // The explicit length matters: the bytes contain a zero, and a string made from the bare
    // literal would end after the first byte.
    std::ofstream(path, std::ios::binary) << std::string("\x07\x00\x01", 3);
    makeProvider();
    ASSERT_TRUE(metadata(path));
    ASSERT_FALSE(receiver.calls.empty());
    // Only the first call is pinned; whatever follows it for a broken file is left open.
    EXPECT_EQ(receiver.calls[0], "begin:Broken|" + path);
}

} // namespace
