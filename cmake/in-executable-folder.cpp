// Linked into the tests whose files are named relative to their own folder
// (so no test object holds the checkout's path). CTest starts them there;
// this does the same when one is started by hand from elsewhere.
#include <filesystem>
#include <system_error>

namespace {

[[maybe_unused]] const bool inExecutableFolder = [] {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        std::filesystem::current_path(exe.parent_path(), error);
    return !error;
}();

} // namespace
