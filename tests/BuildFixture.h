/*
 * Gives tests that run the builder in-process a world of their own. The fixture points the
 * settings home at a scratch folder and installs style sheet, fonts and templates; Source then
 * writes input files, and Job turns their paths into a job whose output and temporary folders lie
 * in a second scratch folder. A test hands that job and a recording host to the builder, which
 * calls back into the host. Afterwards the test reads the recorded lists and looks up entries of
 * the finished archive by name.
 */
#pragma once
// A test host for the builder and a fixture with its own templates folder,
// output and temporary folders.

#include "app/USettings.h"
#include "core/UePubObject.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace qmtest {

// Records what the builder asks of its host and answers as told.
class TRecordingHost : public qm::BuildHost {
public:
    void BookWritten(const std::string& path) override { Books.push_back(path); }
    void ShowWriteError(const std::string& message) override { Errors.push_back(message); }
    qm::TBookInfoOutcome AskBookInfo(const std::string& mainSource, qm::TBookInfo& info,
                                     const qm::ePubSettings&) override {
        AskedFor = mainSource;
        SeenTitle = info.Title;
        // Edit runs after the title was noted, so SeenTitle holds what the source gave, and it
        // runs for the Ok outcome alone.
        if (Outcome == qm::TBookInfoOutcome::Ok && Edit)
            Edit(info);
        return Outcome;
    }
    void StopAll() override { ++Stops; }
    void RestoreDefaultTemplate(qm::TTemplateKind kind) override { Restored.push_back(kind); }

    qm::TBookInfoOutcome Outcome = qm::TBookInfoOutcome::Ok;
    std::function<void(qm::TBookInfo&)> Edit;
    std::vector<std::string> Books, Errors;
    std::vector<qm::TTemplateKind> Restored;
    std::string AskedFor, SeenTitle;
    int Stops = 0;
};

class TBuildFixture : public ::testing::Test {
protected:
    void SetUp() override {
        qm::InstallStyleSheet();
        qm::InstallFonts();
        qm::EnsureDefaultTemplates({});
        for (const char* dir : {"out", "tmp", "src"})
            std::filesystem::create_directories(Out.Path() / dir);
    }

    std::string Source(const std::string& name,
                       const std::string& text = "<html><body><p>x</p></body></html>") {
        auto path = Out.Path() / "src" / name;
        WriteFile(path, text);
        return path.string();
    }

    qm::TePubCell Job(const std::vector<std::string>& sources) {
        qm::ePubSettings settings = qm::JobSettings(qm::LoadAdvancedSettings());
        settings.CssFiles = std::string(qm::PathListSeparator) + "style.css";
        settings.OutputDir = (Out.Path() / "out").string() + "/";
        settings.TempDir = (Out.Path() / "tmp").string() + "/";
        settings.SourceFiles = qm::JoinPathList(sources);
        return qm::MakeJob(settings, {});
    }

    TScratchDir Home, Out;
    // Members are built in the order written: Home has to exist before its path is handed to
    // HomeVariable, and both before SetUp installs anything.
    TSettingsHome HomeVariable{Home.Path()};
    TRecordingHost Host;
};

inline std::string EntryText(const std::vector<TZipEntry>& entries, const std::string& name) {
    for (const auto& e : entries)
        if (e.Name == name)
            return e.Data;
    return {};
}

inline bool HasEntry(const std::vector<TZipEntry>& entries, const std::string& name) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const TZipEntry& e) { return e.Name == name; });
}

} // namespace qmtest
