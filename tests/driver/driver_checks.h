// What the driver's Windows tests add to the shared host (support/driver_host.h):
// gtest checks on the way, and the records of the test data files.
#pragma once

#include <string>
#include <vector>

#include "support/driver_host.h"

namespace pdt::testing {

std::string TestDataPath(const std::string& name);

// Receive, and the autopilot must have carried out the whole plan.
void ReceiveChecked(const pdthost::PdtLibrary& library, std::vector<pdthost::Step> plan,
                    Outcome& out, int timeoutMillis = 60000);

// The result as pairs; every type and bound is checked with gtest on the way.
std::vector<Pair> Decode(const VARIANT& value);

// Records of a ';'-separated file as the host must get them: field 1 through
// the ANSI code page, field 3 as a number.
std::vector<Pair> ExpectedFromCsv(const std::string& path);

}  // namespace pdt::testing
