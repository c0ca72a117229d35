// What `tavisto bundle` says as it runs and when it is done: the progress
// line, the warnings and the -v steps on standard error, the summary on
// standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bundle.h"
#include "commands.h"
#include "progress_bar.h"

namespace tavisto::cli {

// One progress line for the whole run (the proof's installs show none of
// their own), drawn when standard error is a terminal and not -q.
class TextBundleProgress : public bundle::BundleProgress {
public:
    explicit TextBundleProgress(Verbosity verbosity) : verbosity_(verbosity) {}
    void Warn(const std::string& text) override;
    void Begin() override;
    void Percent(int percent) override { bar_->SetPercent(percent); }
    void PatchMade(const char* name, const char* demo, const std::string& demoPath, std::uint64_t demoSize) override;
    void Proved() override;
    void Done() override { bar_->Finish(); }
    // Ends the line before anything else is said.
    void End() { bar_.reset(); }

private:
    Verbosity verbosity_;
    std::optional<TextProgressBar> bar_;
};

// A run that made nothing: its reason (and the system's, but for a refusal)
// on standard error; the exit code.
int ReportFailure(const bundle::Result& result);

// The summary of what was made, then the warnings of programs not signed;
// the zip and the download named as the command line named them.
void PrintMade(const bundle::Request& request, const std::string& zipGiven, const std::string& downloadGiven,
               const bundle::Made& made);

}  // namespace tavisto::cli
