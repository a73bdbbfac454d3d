// Java probes remembered between launches. Running "java -version" costs a
// JVM start (around a tenth of a second each), and a launch would otherwise
// pay it for every runtime on the machine before the game starts.
#pragma once

#include "java/discovery.hpp"

#include <string>

namespace tolva::store {
struct Store;
}

namespace tolva::java {

// The database key of a program's remembered probe.
std::string probe_state_key(const std::filesystem::path &program);

// A probe that answers from the database while the program's file (the one
// its path resolves to) keeps its device, inode, size and modification time,
// and otherwise probes it and keeps the answer. A program that does not run
// or prints no banner is not remembered: it may run next time. Database
// failures fall back to probing. The store must outlive the probe.
JavaProbe remembered_java_probe(const store::Store &store, JavaProbe probe = java_version_probe);

} // namespace tolva::java
