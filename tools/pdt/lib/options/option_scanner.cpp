/*
 * Next takes each argument as the name, splitting an inline value off only "--" options at the
 * first '='; TakeValue returns that value, else consumes the following argument.
 */
#include "lib/options/option_scanner.h"

namespace pdt::cli {

bool OptionScanner::Next() {
    if (next_ >= args_.size()) return false;
    at_ = next_++;
    name_ = args_[at_];
    inlineValue_.reset();
    if (const size_t eq = name_.find('='); name_.rfind("--", 0) == 0 && eq != std::string::npos) {
        inlineValue_ = name_.substr(eq + 1);
        name_.resize(eq);
    }
    return true;
}

std::optional<std::string> OptionScanner::TakeValue() {
    if (inlineValue_) return inlineValue_;
    if (next_ >= args_.size()) return std::nullopt;
    return args_[next_++];
}

}  // namespace pdt::cli
