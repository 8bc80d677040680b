/*
 * Runs the ini store and the settings folder functions against real files and compares the bytes
 * they leave on disk. The fixture makes a scratch folder and points QUILLMINT_HOME at it before
 * the test body runs, so functions that look up the home folder themselves and the tests' own
 * Ini() and Templates() paths meet in the same place. The SettingsIni tests cover reading,
 * rewriting and refusing text. The SettingsSetup tests cover finding the home folder, the first
 * start that fills the templates folder, and the settings loaded from the result. Their shared
 * concern is that a user's own files and lines survive.
 */
#include "app/USettings.h"

#include "app/CommonProc.h"
#include "core/UePubTypes.h"
#include "resources/EmbeddedResources.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include <unistd.h>

using namespace qm;
using qmtest::ReadFile;
using qmtest::TScratchDir;
using qmtest::TSettingsHome;
using qmtest::WriteFile;
namespace fs = std::filesystem;

namespace {

// Points QUILLMINT_HOME at a scratch folder for one test.
class SettingsHome : public ::testing::Test {
protected:
    std::string Templates() const { return Home.Dir() + "templates/"; }
    // Builds a new store object on each call, all naming the same file. Tests may mix short-lived
    // objects with a kept one because the store reads the file afresh, which
    // EveryCallSeesTheFileAsItIsNow checks. The file need not exist yet.
    TIniFile Ini() const { return TIniFile(Home.Dir() + "quillmint.ini"); }

    // Must stay declared above HomeVariable: members are constructed in order of declaration, and
    // HomeVariable takes its path from Home. Destruction runs the other way, so the folder
    // outlives the variable that names it.
    TScratchDir Home;
    TSettingsHome HomeVariable{Home.Path()};
};

// Holds the awkward cases on purpose: a comment before the first section and one inside a section,
// blanks around an equals sign, a value with its own equals sign, a negative number and a number
// with letters behind it. Several tests compare whole files with this text, so a change here must
// be carried into their expected strings.
const std::string SampleIni = "; written by hand\n"
                              "[Main]\n"
                              "defLan=ru\n"
                              "Title = 0\n"
                              "\n"
                              "[advsett]\n"
                              "TempDir=/x\n"
                              "; note inside\n"
                              "replace=1\n"
                              "\n"
                              "[Other]\n"
                              "a=b=c\n"
                              "n=-12\n"
                              "bad=12abc\n";

} // namespace

// --- The ini store ----------------------------------------------------------

using SettingsIni = SettingsHome;

TEST_F(SettingsIni, ReadsWithoutRegardToCase) {
    WriteFile(Ini().FileName(), SampleIni);
    const TIniFile ini = Ini();
    EXPECT_EQ(ini.ReadString("MAIN", "DEFLAN", "en"), "ru");
    EXPECT_EQ(ini.ReadString("AdvSett", "tempdir", ""), "/x");
    EXPECT_FALSE(ini.ReadBool("main", "title", true));
    EXPECT_TRUE(ini.ReadBool("AdvSett", "Replace", false));
    EXPECT_EQ(ini.ReadInteger("other", "N", 0), -12);
    // A value has to be a number as a whole: "12abc" gives the default 7, not the leading 12.
    EXPECT_EQ(ini.ReadInteger("Other", "bad", 7), 7);
    EXPECT_EQ(ini.ReadInteger("Main", "defLan", 7), 7);
    EXPECT_EQ(ini.ReadString("Other", "missing", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadString("Nowhere", "a", "dflt"), "dflt");
    EXPECT_TRUE(ini.SectionExists("ADVSETT"));
    EXPECT_FALSE(ini.SectionExists("CSSStyles"));
    using TValues = std::vector<std::pair<std::string, std::string>>;
    // Pairs come in file order, and a line is split at its first equals sign, so "a=b=c" gives the
    // key "a" and the value "b=c".
    EXPECT_EQ(ini.ReadSectionValues("OTHER"),
              (TValues{{"a", "b=c"}, {"n", "-12"}, {"bad", "12abc"}}));
}

// Existing keys are changed in place, and names match without regard to case: writing to "MAIN"
// leaves the header as [Main] and turns "Title = 0" into "Title=1", dropping the blanks. A new key
// goes after the last filled line of its section, so Translit=0 lands above the blank line that
// ends [advsett]. A new section is added at the end of the file with a blank line before it.
TEST_F(SettingsIni, WritingKeepsEverythingElse) {
    WriteFile(Ini().FileName(), SampleIni);
    TIniFile ini = Ini();
    ASSERT_TRUE(ini.WriteBool("MAIN", "Title", true));
    ASSERT_TRUE(ini.WriteBool("AdvSett", "Translit", false));
    ASSERT_TRUE(ini.WriteInteger("New", "n", 5));
    EXPECT_EQ(ReadFile(ini.FileName()), "; written by hand\n"
                                        "[Main]\n"
                                        "defLan=ru\n"
                                        "Title=1\n"
                                        "\n"
                                        "[advsett]\n"
                                        "TempDir=/x\n"
                                        "; note inside\n"
                                        "replace=1\n"
                                        "Translit=0\n"
                                        "\n"
                                        "[Other]\n"
                                        "a=b=c\n"
                                        "n=-12\n"
                                        "bad=12abc\n"
                                        "\n"
                                        "[New]\n"
                                        "n=5\n");
}

TEST_F(SettingsIni, MissingFileGivesDefaultsAndFirstWriteCreatesIt) {
    TIniFile ini = Ini();
    EXPECT_EQ(ini.ReadString("Main", "defLan", "en"), "en");
    EXPECT_TRUE(ini.ReadBool("Main", "Title", true));
    EXPECT_EQ(ini.ReadInteger("Main", "maxwidth", 500), 500);
    EXPECT_TRUE(ini.ReadSectionValues("CSSStyles").empty());
    // The reads above must not create the file; only the write below may.
    EXPECT_FALSE(fs::exists(ini.FileName()));
    ASSERT_TRUE(ini.WriteString("Main", "oLan", "/a b/c.lng"));
    // The first section of a new file gets no blank line before it, unlike a section added to a
    // file that has content.
    EXPECT_EQ(ReadFile(ini.FileName()), "[Main]\noLan=/a b/c.lng\n");
    // Nothing is left behind by the atomic write.
    EXPECT_EQ(std::distance(fs::directory_iterator(Home.Path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsIni, EveryCallSeesTheFileAsItIsNow) {
    TIniFile ini = Ini();
    ini.WriteString("Main", "defLan", "en");
    // Replaces the file behind the object's back. The same object must then answer "de", so it may
    // not keep the "en" it wrote itself.
    WriteFile(ini.FileName(), "[Main]\ndefLan=de\n");
    EXPECT_EQ(ini.ReadString("Main", "defLan", ""), "de");
}

// The section goes with its header, its inner comment and the blank line that ended it, which
// leaves exactly one blank line between [Main] and [Other]. The search ignores case, so "AdvSett"
// finds [advsett].
TEST_F(SettingsIni, EraseSectionRemovesOnlyThatSection) {
    WriteFile(Ini().FileName(), SampleIni);
    TIniFile ini = Ini();
    ASSERT_TRUE(ini.EraseSection("AdvSett"));
    EXPECT_FALSE(ini.SectionExists("advsett"));
    EXPECT_EQ(ini.ReadString("AdvSett", "TempDir", "gone"), "gone");
    EXPECT_EQ(ReadFile(ini.FileName()), "; written by hand\n[Main]\ndefLan=ru\nTitle = 0\n\n"
                                        "[Other]\na=b=c\nn=-12\nbad=12abc\n");
    // Erasing a section that is not there counts as success: the result asked for already holds.
    EXPECT_TRUE(ini.EraseSection("NotThere"));
}

// The carriage return is no part of the value read, and an added line takes over the line ends the
// file already has. Mixed line ends would show up in the byte comparison.
TEST_F(SettingsIni, KeepsCrLfLineEnds) {
    WriteFile(Ini().FileName(), "[Main]\r\ndefLan=ru\r\n");
    TIniFile ini = Ini();
    EXPECT_EQ(ini.ReadString("Main", "defLan", ""), "ru");
    ini.WriteString("Main", "oLan", "x");
    EXPECT_EQ(ReadFile(ini.FileName()), "[Main]\r\ndefLan=ru\r\noLan=x\r\n");
}

// A line break in a value could start a section of its own, an equals sign in a key would move the
// split, and a closing bracket in a section name would end the header early. An empty key is
// refused too. Each refused call returns false, and the file must stay the same byte for byte.
TEST_F(SettingsIni, RefusesTextThatWouldBreakTheFile) {
    WriteFile(Ini().FileName(), SampleIni);
    TIniFile ini = Ini();
    EXPECT_FALSE(ini.WriteString("Main", "defLan", "x\n[Evil]\nk=v"));
    EXPECT_FALSE(ini.WriteString("Main", "a=b", "v"));
    EXPECT_FALSE(ini.WriteString("Ma]in", "k", "v"));
    EXPECT_FALSE(ini.WriteString("Main", "", "v"));
    EXPECT_EQ(ReadFile(ini.FileName()), SampleIni);
}

// --- Folders and first start ------------------------------------------------

using SettingsSetup = SettingsHome;

TEST_F(SettingsSetup, HomeComesFromTheEnvironmentAndIsCreated) {
    // Two levels that do not exist yet, given without a closing slash: HomeFolder has to create
    // the parent as well and add the slash that the other paths are built on.
    const std::string nested = Home.Dir() + "a/b";
    ::setenv("QUILLMINT_HOME", nested.c_str(), 1);
    EXPECT_EQ(HomeFolder(), nested + "/");
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_EQ(TemplatesFolder(), nested + "/templates/");
    EXPECT_EQ(SettingsFilePath(), nested + "/quillmint.ini");
}

// An installed program's folder may well be writable (root, an unpacked
// package); settings go there only when a portable install put them there.
TEST_F(SettingsSetup, ProgramFolderIsHomeOnlyWhenItHoldsTheSettings) {
    // The fixture has already set QUILLMINT_HOME, which would decide the answer, so it has to be
    // unset before the other places are tried.
    qmtest::TEnvGuard env;
    env.Unset("QUILLMINT_HOME");
    env.Set("XDG_CONFIG_HOME", Home.Dir() + "config");
    const std::string program = ProgramFolder();
    // Without a writable program folder the next check would prove nothing, since the folder could
    // have been passed over for that reason alone.
    ASSERT_EQ(::access(program.c_str(), W_OK), 0) << "the test needs a writable " << program;
    // Guards a real settings file as well: the lines below would overwrite it and then delete it.
    ASSERT_FALSE(fs::exists(program + "quillmint.ini"));
    EXPECT_EQ(HomeFolder(), Home.Dir() + "config/quillmint/");

    WriteFile(program + "quillmint.ini", "[Main]\n");
    // The answer has to be taken while the ini exists. The file is then removed, because one left
    // behind would stop the next run at the check above.
    const std::string portable = HomeFolder();
    fs::remove(program + "quillmint.ini");
    EXPECT_EQ(portable, program);
}

TEST_F(SettingsSetup, FirstStartFillsTheTemplatesFolder) {
    // Returns true when it puts the sheet in place. The call at the end of this test returns false
    // because the sheet is there by then.
    EXPECT_TRUE(InstallStyleSheet());
    InstallFonts();
    std::vector<std::string> errors;
    EnsureDefaultTemplates([&](const std::string& message) { errors.push_back(message); });
    EXPECT_TRUE(errors.empty());

    EXPECT_EQ(ReadFile(Templates() + "style.css"), DefaultStyleSheetText());
    // One file for each of the 11 embedded fonts and nothing else in the folder.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(Templates() + "fonts"), fs::directory_iterator()), 11);
    for (const TEmbeddedFile& font : EmbeddedFonts())
        EXPECT_TRUE(ReadFile(Templates() + "fonts/" + std::string(font.Name)) == font.Data)
            << font.Name;
    const TIniFile ini = Ini();
    for (const TTemplateKind kind : AllTemplateKinds) {
        const std::string path = Templates() + std::string(TemplateDefaultFile(kind));
        // Writing the file is only half of the work: the path is also recorded under the kind's
        // key in AdvSett, where LoadAdvancedSettings finds it.
        EXPECT_EQ(ini.ReadString("AdvSett", TemplateKey(kind), ""), path);
        EXPECT_EQ(ReadFile(path), BuiltInTemplate(kind)) << path;
    }

    const TAdvancedSettings settings = LoadAdvancedSettings();
    EXPECT_EQ(settings.SimplePage, Templates() + "page.html");
    EXPECT_EQ(settings.LinkRel, Templates() + "linkrel.html");
    // No CSSStyles section has been written, so the default sheet stands alone and without the
    // separators that a list from the settings carries.
    EXPECT_EQ(settings.CssFiles, Templates() + "style.css");
    EXPECT_FALSE(settings.KeepTemp);

    // A second start finds everything in place.
    EXPECT_FALSE(InstallStyleSheet());
}

// A file that exists is kept whatever it holds, while a deleted one is written again from the
// built-in text. To get a default back, a user can therefore delete the file.
TEST_F(SettingsSetup, EditedTemplateIsNeverOverwritten) {
    EnsureDefaultTemplates({});
    const std::string page = Templates() + "page.html";
    WriteFile(page, "my page");
    EnsureDefaultTemplates({});
    EXPECT_EQ(ReadFile(page), "my page");

    fs::remove(page);
    EnsureDefaultTemplates({});
    EXPECT_EQ(ReadFile(page), BuiltInTemplate(TTemplateKind::SimplePage));
}

// Here the file exists but no setting names it. The text must be kept and the path recorded anew,
// so a lost ini does not cost the user the edited page.
TEST_F(SettingsSetup, EditedDefaultFileSurvivesALostSettingsFile) {
    const std::string page = Templates() + "page.html";
    WriteFile(page, "my page");
    EnsureDefaultTemplates({});
    EXPECT_EQ(ReadFile(page), "my page");
    EXPECT_EQ(Ini().ReadString("AdvSett", "SimplePage", ""), page);
}

// Unlike EnsureDefaultTemplates, this call replaces an edited file and moves the setting from the
// old path to the default one. When the write fails it returns false and the old setting stays, so
// the setting never points at a template that could not be written.
TEST_F(SettingsSetup, RestoreWritesUnconditionallyAndRecordsOnlyOnSuccess) {
    Ini().WriteString("AdvSett", "CoverPage", "/old/cover.html");
    WriteFile(Templates() + "cover.html", "edited");
    EXPECT_TRUE(RestoreDefaultTemplate(TTemplateKind::CoverPage, {}));
    EXPECT_EQ(ReadFile(Templates() + "cover.html"), BuiltInTemplate(TTemplateKind::CoverPage));
    EXPECT_EQ(Ini().ReadString("AdvSett", "CoverPage", ""), Templates() + "cover.html");

    // A templates "folder" that is a file cannot take the template.
    fs::remove_all(Templates());
    // Uses Home.File rather than Templates(), whose closing slash would name a folder and not a
    // plain file.
    WriteFile(Home.File("templates"), "not a folder");
    Ini().WriteString("AdvSett", "TitlePage", "/old/title.html");
    EXPECT_FALSE(RestoreDefaultTemplate(TTemplateKind::TitlePage, {}));
    EXPECT_EQ(Ini().ReadString("AdvSett", "TitlePage", ""), "/old/title.html");
}

TEST_F(SettingsSetup, StyleSheetAnywhereBelowTemplatesIsKept) {
    for (const std::string relative : {"sub/deeper/STYLE.CSS", "Style.Css"}) {
        // Clears the sheet of the previous round, which would otherwise be found in place of the
        // one under test.
        fs::remove_all(Templates());
        WriteFile(Templates() + relative, "user sheet");
        EXPECT_FALSE(InstallStyleSheet()) << relative;
        EXPECT_EQ(ReadFile(Templates() + relative), "user sheet");
        // On a file system that ignores case, "style.css" opens the user's "Style.Css". Existence
        // alone is therefore no failure; only the default text under that name is.
        EXPECT_FALSE(fs::exists(Templates() + "style.css") &&
                     ReadFile(Templates() + "style.css") == DefaultStyleSheetText())
            << relative;
    }
}

// A font counts as present wherever it lies below the templates folder and however its name is
// cased. Of the 11 fonts one was moved to "mine", so 10 remain in "fonts": the user's copy, left
// alone, and 9 newly written ones.
TEST_F(SettingsSetup, MovedFontIsNotWrittenAgain) {
    WriteFile(Templates() + "mine/liberationmono-regular.TTF", "moved");
    WriteFile(Templates() + "fonts/LiberationSerif-Bold.ttf", "user copy");
    InstallFonts();
    EXPECT_FALSE(fs::exists(Templates() + "fonts/LiberationMono-Regular.ttf"));
    EXPECT_EQ(ReadFile(Templates() + "fonts/LiberationSerif-Bold.ttf"), "user copy");
    EXPECT_EQ(
        std::distance(fs::directory_iterator(Templates() + "fonts"), fs::directory_iterator()), 10);
}

// A fonts folder that is a link to the user's own is left as it is, even
// when a font is missing from it: only that one is written.
TEST_F(SettingsSetup, FontsInALinkedFolderAreNotWrittenAgain) {
    const std::string mine = Home.Dir() + "my-fonts/";
    for (const TEmbeddedFile& font : EmbeddedFonts())
        WriteFile(mine + std::string(font.Name), "user copy");
    // The link can only be made once its parent folder exists.
    fs::create_directories(Templates());
    fs::create_directory_symlink(mine, Templates() + "fonts");
    const std::string missing = mine + std::string(EmbeddedFonts()[0].Name);
    // The order matters: the first round shows that a full folder is left alone, and the second
    // removes one font from that same folder.
    for (const bool oneMissing : {false, true}) {
        SCOPED_TRACE(oneMissing);
        if (oneMissing)
            fs::remove(missing);
        InstallFonts();
        // Leaves out the first font, the one removed in the second round, which the check below
        // covers.
        for (const TEmbeddedFile& font : EmbeddedFonts().subspan(1))
            EXPECT_EQ(ReadFile(mine + std::string(font.Name)), "user copy") << font.Name;
        // Expects the user's copy in the first round and the built-in bytes in the second. The
        // path is the link's target, so the font must have been written through the link.
        EXPECT_EQ(ReadFile(missing),
                  oneMissing ? std::string(EmbeddedFonts()[0].Data) : std::string("user copy"));
    }
}

TEST_F(SettingsSetup, StyleSheetListFromSettings) {
    InstallStyleSheet();
    TIniFile ini = Ini();
    ini.WriteString("CSSStyles", "CSSON_1", "/t/one.css");
    ini.WriteString("CSSStyles", "CSSON_2", "/t/two.css");
    // Every path has "\n\r" before it, the first one included, so the list starts with a
    // separator.
    EXPECT_EQ(LoadAdvancedSettings().CssFiles, "\n\r/t/one.css\n\r/t/two.css");

    ini.EraseSection("CSSStyles");
    EXPECT_EQ(LoadAdvancedSettings().CssFiles, Templates() + "style.css");
    fs::remove(Templates() + "style.css");
    // With style.css gone there is no fallback. The style-nofonts.css sheet that InstallStyleSheet
    // also writes is not taken in its place.
    EXPECT_EQ(LoadAdvancedSettings().CssFiles, "");
}

// Path settings are taken as written, but TempDir gets a closing slash and has to exist. Switches
// that are not in the file, such as the one behind TranslitNames, come out false.
TEST_F(SettingsSetup, AdvancedSettingsFromTheFile) {
    const std::string temp = Home.Dir() + "work";
    fs::create_directory(temp);
    TIniFile ini = Ini();
    ini.WriteString("AdvSett", "TempDir", temp);
    // Setting isDelTmp turns KeepTemp on, the opposite of what the key's name suggests.
    ini.WriteBool("AdvSett", "isDelTmp", true);
    // A switch need not be 1 to count as set: 2 also gives true.
    ini.WriteString("AdvSett", "replace", "2");
    ini.WriteString("AdvSett", "ImgSrc", "/t/img.html");
    TAdvancedSettings settings = LoadAdvancedSettings();
    EXPECT_EQ(settings.TempDir, temp + "/");
    EXPECT_TRUE(settings.KeepTemp);
    EXPECT_TRUE(settings.ReplaceExisting);
    EXPECT_FALSE(settings.TranslitNames);
    EXPECT_EQ(settings.ImgSrc, "/t/img.html");

    // This folder was never created, so the loader falls back to the system's temporary folder
    // instead of returning a path that can not be used.
    ini.WriteString("AdvSett", "TempDir", Home.Dir() + "gone");
    settings = LoadAdvancedSettings();
    EXPECT_EQ(settings.TempDir, SystemTempFolder());
}

TEST_F(SettingsSetup, PictureLimitNeverGoesAway) {
    EXPECT_EQ(LoadAdvancedSettings().MaxPicturePixels, 50'000'000);
    TIniFile ini = Ini();
    // Only a positive number replaces the default: no value lifts the bound.
    const struct {
        const char* value;
        // 64 bits wide, although the largest case, 2147483647, is the top of a signed 32-bit
        // number. The limit may go below the default of 50,000,000 or above it.
        std::int64_t expected;
    } cases[] = {{"1000000", 1'000'000},
                 {"0", 50'000'000},
                 {"-5", 50'000'000},
                 {"lots", 50'000'000},
                 {"2147483647", 2'147'483'647}};
    for (const auto& c : cases) {
        ini.WriteString("AdvSett", "MaxPicturePixels", c.value);
        EXPECT_EQ(LoadAdvancedSettings().MaxPicturePixels, c.expected) << c.value;
    }
}

TEST_F(SettingsSetup, SheetWithoutFontsIsBundledButNeverTheDefault) {
    InstallStyleSheet();
    const std::string plain = Templates() + "style-nofonts.css";
    EXPECT_EQ(ReadFile(plain), PlainStyleSheetText());
    EXPECT_EQ(PlainStyleSheet(), plain);
    // Neither a font rule nor any url() may appear, so the sheet needs no other file beside it.
    EXPECT_EQ(std::string(PlainStyleSheetText()).find("@font-face"), std::string::npos);
    EXPECT_EQ(std::string(PlainStyleSheetText()).find("url("), std::string::npos);
    std::vector<std::string> listed;
    ListStyleSheets(listed, Templates(), true);
    EXPECT_NE(std::find(listed.begin(), listed.end(), plain), listed.end());
    EXPECT_EQ(DefaultStyleSheet(), Templates() + "style.css");
    fs::remove(Templates() + "style.css");
    // The plain sheet is still in the folder at this point, yet it is not promoted to default when
    // style.css is missing.
    EXPECT_EQ(DefaultStyleSheet(), "");

    // A sheet of that name the user edited stays as it is.
    WriteFile(plain, "p { color: red; }");
    InstallStyleSheet();
    EXPECT_EQ(ReadFile(plain), "p { color: red; }");
}
