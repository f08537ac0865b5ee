#pragma once

namespace brevora::testing {

// Permission bits do not bind root, so a test of what a process may not
// write runs as the user "nobody" when the tests run as root (as in CI):
// under root this runs the current test again in a child process as nobody,
// with a temporary folder of its own and the checkout hidden from it (the
// test must make or copy what it reads there), and fails the test unless it
// passed there; it then answers true and the caller returns. Not root:
// answers false and the caller runs the test itself.
bool ran_as_nobody();

}  // namespace brevora::testing
