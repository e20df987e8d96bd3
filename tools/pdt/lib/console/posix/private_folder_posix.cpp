// mkdtemp: a new folder of mode 0700 under $TMPDIR (else /tmp).
#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "lib/console/private_folder.h"

namespace pdt::cli {

namespace fs = std::filesystem;

PrivateFolder::PrivateFolder(const std::string& prefix) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    // When no temporary directory can be found, for instance because TMPDIR names no directory,
    // the folder goes under /tmp.
    if (ec) base = "/tmp";
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the six trailing X's in place, so on success `pattern` holds the real name
    // of the new folder.
    if (!mkdtemp(pattern.data())) {
        throw PrivateFolderError("cannot make a temporary folder in " + base.string() + ": " +
                                 std::strerror(errno));
    }
    path_ = pattern;
    // On POSIX the narrow path is the same bytes as the path.
    narrowPath_ = pattern;
}

}  // namespace pdt::cli
