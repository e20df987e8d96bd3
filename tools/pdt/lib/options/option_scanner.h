// Walks a subcommand's arguments one option at a time: "--name=value",
// "--name value" or a bare flag. It only splits; each command decides which
// names it knows, which take a value, and how it words its errors.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pdt::cli {

class OptionScanner {
  public:
    // `args` must outlive the scanner.
    explicit OptionScanner(const std::vector<std::string>& args) : args_(args) {}

    // Moves to the next argument; false when there is none left.
    bool Next();
    // The argument as written ("--baud=9600").
    const std::string& Arg() const { return args_[at_]; }
    // Its name: the part before '=' of a "--name=value", else the whole argument.
    const std::string& Name() const { return name_; }
    // The value after '=', or else the next argument (which is then used up);
    // nothing when the option stands last without '='.
    std::optional<std::string> TakeValue();

  private:
    const std::vector<std::string>& args_;
    size_t at_ = 0;
    size_t next_ = 0;
    std::string name_;
    std::optional<std::string> inlineValue_;
};

}  // namespace pdt::cli
