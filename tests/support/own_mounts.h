#pragma once

#include <string>

namespace brevora::testing {

// A test that mounts file systems of its own (small tmpfs disks, folders of
// a project on different file systems) runs in a mount namespace of its
// own, so that its mounts never reach the machine and end with it: the first
// call runs the current test again in a child process there (as root, or,
// for a normal user, as root of a user namespace of its own), fails the test
// unless it passed there, and answers kRan; the caller returns. In that
// child it answers kInside and the caller goes on to mount. Where no such
// namespace can be made it answers kUnavailable with the reason in `why`.
enum class OwnMounts { kInside, kRan, kUnavailable };
OwnMounts run_with_own_mounts(std::string& why);

// Mounts a tmpfs of `size` ("64k", "4m") on the folder `at`; fails the test
// when it cannot. Only in a test that run_with_own_mounts() put inside.
void mount_tmpfs(const std::string& at, const std::string& size);

}  // namespace brevora::testing
