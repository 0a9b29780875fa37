// One verb of yqr: its name and help line, the arguments and options it declares on its
// subcommand, what it checks of the command line beyond what CLI11 can state, and its run.
// Each verb keeps the values of its own options; main only lists the verbs (Yqr.cpp).
#pragma once

#include <memory>
#include <string>

namespace CLI {
class App;
}

namespace yqr {

// What every verb is given besides its own options.
struct RunContext {
    bool progress = true;  // a progress bar may be drawn (it is only when stderr is a terminal)
};

class Verb {
  public:
    Verb(const char* name, const char* help) : name_(name), help_(help) {}
    virtual ~Verb() = default;
    Verb(const Verb&) = delete;
    Verb& operator=(const Verb&) = delete;

    const char* Name() const { return name_; }
    const char* Help() const { return help_; }

    // Declares the verb's arguments and options on its subcommand, bound to its own members.
    virtual void Declare(CLI::App& command) = 0;
    // After parsing: the reason the command line is still incomplete (printed after "yqr: "),
    // "" when it is whole.
    virtual std::string Incomplete() const { return ""; }
    // Runs the verb; the process's exit status (ExitStatus.h).
    virtual int Run(const RunContext& context) = 0;

  protected:
    // The positional FILE argument most verbs take first.
    static void DeclareFile(CLI::App& command, std::string* file);

  private:
    const char* name_;
    const char* help_;
};

}  // namespace yqr
