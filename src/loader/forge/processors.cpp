/*
 * Takes the processors of an install profile from declaration to checked result.
 * resolve_install_data builds the variable map, resolve_processor_classpath expands it into a
 * ResolvedProcessor, run_forge_processors starts that as a child process, and
 * verify_processor_outputs then compares the files on disk with the declared hashes. The
 * processors' jars must already be in the libraries folder, because resolving reads a main class
 * out of each one; materialise_profile_libraries puts library files there. The steps share no
 * state beyond the values passed between them and the files on disk, and they report failure by
 * throwing.
 */
#include "loader/forge/processors.hpp"

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "fetch/verified_store.hpp"
#include "install/maven.hpp"
#include "install/natives.hpp"

#include <system_error>

namespace tolva::loader::forge {

namespace fs = std::filesystem;

namespace {

// The value of the option's last occurrence that has one: "--name value" or
// "--name=value", searched from the last argument back.
std::optional<std::string> option_value(const std::vector<std::string> &args,
                                        std::string_view name) {
  // The test comes before the decrement, so the unsigned index runs from size - 1 down to 0 and an
  // empty list never enters the loop.
  for (std::size_t i = args.size(); i-- > 0;) {
    const std::string &arg = args[i];
    if (arg == name) {
      // The option as the very last argument has no value, so the search goes on to an earlier
      // occurrence. Otherwise the next argument is the value, whatever it looks like.
      if (i + 1 < args.size()) {
        return args[i + 1];
      }
      continue;
    }
    // The size test comes first because it makes arg[name.size()] a valid index. The '=' keeps
    // "--side" from matching "--sidecar=x", and "--side=" yields an empty value rather than none.
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
      return arg.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// The library file of a coordinate, or `message` (over the refusal when the
// path would leave the folder) when there is none.
fs::path coordinate_file(const fs::path &libraries, std::string_view coordinate,
                         const std::string &message) {
  std::optional<fs::path> path =
      with_context(message, [&] { return library_path_inside(libraries, coordinate); });
  // No path is a plain result, not an exception, so with_context does not see it and the message
  // has to be thrown here.
  if (!path) {
    throw Error(message);
  }
  return *path;
}

// Text for the failure message of a processor. A code with the top bit set is shown as unsigned
// hex, so -1 reads "exit code: 0xffffffff", while 3 reads "exit code: 3". Without a code the
// signal is named, or 0 when neither is known.
std::string exit_text(const core::ExitStatus &status) {
  if (status.code) {
    const auto code = static_cast<std::uint32_t>(*status.code);
    if (code & 0x80000000u) {
      return fmt::format("exit code: 0x{:x}", code);
    }
    return fmt::format("exit code: {}", *status.code);
  }
  return fmt::format("signal: {}", status.signal.value_or(0));
}

// The part of the mappings output below the libraries folder: names only
// (no "..", "." or empty one), backslashes and colons being name bytes here,
// and no link anywhere on the way.
constexpr core::PathPolicy mappings_output{
    .parent = core::PathPolicy::Parent::refuse,
    .root = core::PathPolicy::Root::refuse,
    .drive = core::PathPolicy::Drive::keep,
    .backslash = core::PathPolicy::Backslash::keep,
    .dot = core::PathPolicy::Segment::refuse,
    .empty_segment = core::PathPolicy::Segment::refuse,
    .empty = core::PathPolicy::Empty::refuse,
    .links = core::PathPolicy::Links::refuse,
};

} // namespace

std::optional<fs::path> library_path_inside(const fs::path &libraries,
                                            std::string_view coordinate) {
  // A coordinate that gives no Maven path ends in nullopt, while a path that leaves the folder
  // throws from resolve_inside. Callers have to handle both.
  std::optional<std::string> relative = install::maven_coordinate_path(coordinate);
  if (!relative) {
    return std::nullopt;
  }
  return core::resolve_inside(libraries, *relative);
}

ProcessorVariables resolve_install_data(const InstallProfile &profile, std::string_view side,
                                        const fs::path &libraries, const fs::path &installer_jar,
                                        const fs::path &scratch) {
  ProcessorVariables variables;
  for (const auto &[name, values] : profile.data) {
    // Only the exact text "client" picks the client value; any other side gets the server one.
    const std::string &value = side == "client" ? values.client : values.server;
    // A skipped name is absent from the map, so an argument that uses it fails later in
    // resolve_processor_argument as an unresolved placeholder. This test also makes the front()
    // and back() calls below valid.
    if (value.empty()) {
      continue;
    }
    std::string converted;
    // A literal in quotes loses them; one with an unmatched quote stays as
    // it is, like any other literal.
    if (value.front() == '\'' && value.size() >= 2 && value.back() == '\'') {
      // The size test above keeps a lone quote away from here, where size - 2 would wrap around.
      // "'abc'" becomes abc, and "''" becomes an empty value that is still stored.
      converted = value.substr(1, value.size() - 2);
    } else if (value.front() == '/') {
      converted = extract_installer_entry(installer_jar, value, scratch).string();
    } else if (value.front() == '[' && value.back() == ']') {
      // A first '[' and a last ']' are different characters, so the value has at least two of them
      // and size - 2 cannot wrap. "[a:b:1]" gives the coordinate a:b:1.
      const std::string coordinate = value.substr(1, value.size() - 2);
      converted = coordinate_file(libraries, coordinate,
                                  fmt::format("bad coordinate in data.{}: {}", name, coordinate))
                      .string();
    } else {
      converted = value;
    }
    variables[name] = std::move(converted);
  }
  return variables;
}

std::string resolve_processor_argument(std::string_view argument,
                                       const ProcessorVariables &variables,
                                       const fs::path &libraries) {
  if (argument.size() >= 2 && argument.front() == '[' && argument.back() == ']') {
    // The text between the brackets is used as it stands: a "{NAME}" inside it is not replaced,
    // because this branch returns before the placeholder loop.
    const std::string coordinate(argument.substr(1, argument.size() - 2));
    return coordinate_file(libraries, coordinate,
                           fmt::format("bad inline coordinate {}", coordinate))
        .string();
  }
  std::string out;
  // Start of the text not yet copied. With A = /x, "--in={A}.jar" has its braces at 5 and 7:
  // "--in=" is copied, "/x" is added, at becomes 8 and the tail ".jar" follows after the loop.
  std::size_t at = 0;
  while (at < argument.size()) {
    const std::size_t open = argument.find('{', at);
    if (open == std::string_view::npos) {
      break;
    }
    const std::size_t close = argument.find('}', open + 1);
    // An opening brace without a closing one is ordinary text; the append after the loop copies it
    // with the rest.
    if (close == std::string_view::npos) {
      break;
    }
    out.append(argument.substr(at, open - at));
    // The name runs from the first '{' to the next '}', so "{{A}}" looks up "{A" and not "A".
    const std::string_view name = argument.substr(open + 1, close - open - 1);
    auto it = variables.find(std::string(name));
    if (it == variables.end()) {
      fail("unresolved placeholder {{{}}} in processor argument {}", name, argument);
    }
    // The value goes straight to the output and the scan resumes in the argument, so braces inside
    // a value stay as they are.
    out += it->second;
    at = close + 1;
  }
  // When the argument ends in a placeholder, at equals its size; substr accepts that position and
  // gives an empty tail.
  out.append(argument.substr(std::min(at, argument.size())));
  return out;
}

ResolvedProcessor resolve_processor_classpath(const Processor &processor,
                                              const ProcessorVariables &variables,
                                              const fs::path &libraries) {
  ResolvedProcessor out;
  const fs::path jar =
      coordinate_file(libraries, processor.jar, fmt::format("bad processor jar {}", processor.jar));
  // Opens the jar itself, so the file must be in place by now; a path alone is not enough.
  out.main_class = read_jar_main_class(jar);
  out.classpath.push_back(jar);
  for (const auto &coordinate : processor.classpath) {
    out.classpath.push_back(coordinate_file(
        libraries, coordinate, fmt::format("bad classpath coordinate {}", coordinate)));
  }
  for (const auto &arg : processor.args) {
    out.args.push_back(resolve_processor_argument(arg, variables, libraries));
  }
  for (const auto &[file, hash] : processor.outputs) {
    // File and hash are both expanded, since either may be a placeholder or a coordinate. Two
    // entries that expand to the same file share one key, and the later hash stays.
    std::string key = resolve_processor_argument(file, variables, libraries);
    out.outputs[std::move(key)] = resolve_processor_argument(hash, variables, libraries);
  }
  return out;
}

// The leading dot in the suffix demands a package in front of "installertools", but which package
// does not matter. The task name is compared without regard to ASCII case, and a missing --task
// means no.
bool is_download_mojmaps_task(const ResolvedProcessor &processor) {
  if (!processor.main_class.ends_with(".installertools.ConsoleTool")) {
    return false;
  }
  const auto task = option_value(processor.args, "--task");
  return task && core::iequals_ascii(*task, "DOWNLOAD_MOJMAPS");
}

fs::path mojang_mappings_task(const ResolvedProcessor &processor, std::string_view game_version_id,
                              const fs::path &libraries) {
  if (!is_download_mojmaps_task(processor)) {
    fail("not a Mojang mappings download task");
  }
  // Comparing optionals covers a missing --side too: nullopt differs from "client" and fails in
  // the same way.
  if (option_value(processor.args, "--side") != std::optional<std::string>("client")) {
    fail("unexpected Mojang mappings side");
  }
  const auto version = option_value(processor.args, "--version");
  if (!version || *version != game_version_id) {
    fail("Mojang mappings version differs from instance");
  }
  // Looks at every argument instead of calling option_value, which finds nothing for a bare
  // "--sanitize" at the end. The option's presence alone is refused, even as "--sanitize=false".
  for (const auto &arg : processor.args) {
    if (arg == "--sanitize" || arg.starts_with("--sanitize=")) {
      throw failures::forge_mappings_sanitized();
    }
  }
  const auto output_text = option_value(processor.args, "--output");
  if (!output_text) {
    fail("Mojang mappings task has no output");
  }
  const fs::path output(*output_text);
  // Only the part below the libraries folder is judged by the policy; the folder's own path may
  // hold links or odd names.
  const std::optional<std::string> rest = core::relative_below(output, libraries);
  if (!rest) {
    fail("Mojang mappings output is outside instance libraries");
  }
  try {
    // The result is not used: the call is made for its refusal, and the path returned below is the
    // one the argument named.
    core::confine(libraries, *rest, mappings_output);
  } catch (const core::UnsafePath &refused) {
    if (refused.reason() == core::UnsafePath::Reason::through_link) {
      fail("symlink in Mojang mappings output");
    }
    fail("unsafe Mojang mappings output");
  }
  return output;
}

void run_forge_processors(const fs::path &java, const ResolvedProcessor &processor,
                          const fs::path &working_folder, const core::CancelToken *cancel) {
  // This step must have been handled before, with mojang_mappings_task giving its target. Reaching
  // this point with one is an error in the caller's order, so nothing is started.
  if (is_download_mojmaps_task(processor)) {
    fail("Mojang mappings must be downloaded through the launcher resolver before running "
         "processors");
  }
  // The platform's class path separator (":" here; ";" on Windows).
  std::string classpath;
  for (const auto &entry : collect_path_strings(processor.classpath)) {
    classpath += (classpath.empty() ? "" : ":") + entry;
  }
  core::ProcessOptions options;
  options.program = java.string();
  // The list starts with the program itself, the usual argv[0]. Each processor argument stays a
  // separate element, so spaces and quotes in it need no escaping.
  options.args = {java.string(), "-cp", classpath, processor.main_class};
  options.args.insert(options.args.end(), processor.args.begin(), processor.args.end());
  options.cwd = working_folder;
  // A processor that tries to read input meets end of file at once instead of waiting for someone
  // to type.
  options.null_stdin = true;
  options.pipe_stdout = true;
  options.pipe_stderr = true;

  const std::string spawning = fmt::format("spawning {}", processor.main_class);
  core::Process child = with_context(spawning, [&] { return core::Process::spawn(options); });
  // Declared after child and so destroyed before it, which matters because the callback holds
  // child by reference.
  core::CancelToken::Registration on_cancel;
  if (cancel) {
    on_cancel = cancel->on_cancel([&child] {
      try {
        child.kill_group();
      } catch (const std::exception &) {
        // Already gone: nothing left to stop.
      }
    });
  }
  core::ProcessOutput output;
  const core::ExitStatus status = with_context(spawning, [&] {
    // The output is read to its end before waiting. The other way round, a child that fills a pipe
    // would block on writing and never exit, and wait would never return.
    output = child.read_all();
    return child.wait();
  });
  // Comes before the status check: a child killed by the cancel also ends without success, and
  // would otherwise be reported as a failed processor.
  if (cancel) {
    cancel->throw_if_cancelled();
  }
  if (!status.success()) {
    // The installer's own step refused: it names what it ran and what it said.
    throw failures::forge_processor_failed(processor.main_class, exit_text(status),
                                           summarise_process_output(output.out),
                                           summarise_process_output(output.err));
  }
}

std::size_t verify_processor_outputs(const ResolvedProcessor &processor, const fs::path &root) {
  std::size_t compared = 0;
  for (const auto &[file, expected_text] : processor.outputs) {
    const fs::path path(file);
    if (!core::lies_inside(path, root)) {
      throw failures::forge_processor_output_outside(processor.main_class, file, root.string());
    }
    std::error_code ec;
    // With an error code passed in, a failed lookup does not throw but gives a status that is no
    // regular file, so it ends as a missing output.
    if (!fs::is_regular_file(fs::status(path, ec))) {
      throw failures::forge_processor_output_missing(processor.main_class, file);
    }
    std::string_view expected = expected_text;
    // Strips every quote at either end, not just one pair, so a hash written as 'ab…' is compared
    // bare.
    while (!expected.empty() && expected.front() == '\'') {
      expected.remove_prefix(1);
    }
    while (!expected.empty() && expected.back() == '\'') {
      expected.remove_suffix(1);
    }
    // A SHA-1 in hex has 40 digits. Any other text cannot be compared, so for such an entry the
    // file only has to exist, and it is left out of the count.
    if (expected.size() != 40) {
      continue;
    }
    const std::string actual = fetch::sha1_file_hex(path);
    if (!core::iequals_ascii(actual, expected)) {
      throw failures::forge_processor_output_differs(processor.main_class, file, actual,
                                                     std::string(expected));
    }
    ++compared;
  }
  return compared;
}

MaterialisedLibraries materialise_profile_libraries(const std::vector<install::Library> &libraries,
                                                    const fs::path &store_dir,
                                                    const fs::path &libraries_dir) {
  MaterialisedLibraries counts;
  // A library without an artifact item, a store path or a Maven path is passed over and adds to
  // neither count, so the two counts may sum to less than the list's size.
  for (const auto &library : libraries) {
    const auto item = install::library_artifact_item(library);
    if (!item) {
      continue;
    }
    const auto stored = fetch::store_path_for_url(store_dir, item->url);
    if (!stored) {
      continue;
    }
    const auto target = with_context(fmt::format("bad library coordinate {}", library.name), [&] {
      return library_path_inside(libraries_dir, library.name);
    });
    if (!target) {
      continue;
    }
    std::error_code ec;
    // symlink_status looks at the entry itself, so a dangling link counts as placed. A lookup that
    // fails for another reason does too, since its type is not not_found.
    const bool placed = fs::symlink_status(*target, ec).type() != fs::file_type::not_found;
    if (!fs::is_regular_file(fs::symlink_status(*stored, ec))) {
      // Without a stored file there is nothing to place. Whatever is already at the target is left
      // alone and counted as present; only an empty place is missing.
      ++(placed ? counts.present : counts.missing);
      continue;
    }
    if (placed && core::is_same_file(*stored, *target)) {
      ++counts.present;
      continue;
    }
    // Whatever else stands there (an older copy, a file an installer wrote)
    // is replaced by the verified file.
    core::create_dirs(target->parent_path());
    if (!core::replace_with_link(*stored, *target)) {
      core::replace_file_with_copy(*stored, *target, {0644, false});
    }
    ++counts.present;
  }
  return counts;
}

std::string summarise_process_output(std::string_view bytes) {
  const std::string text = core::decode_utf8_lossy(bytes);
  // The lines are views into text, so text has to outlive them and the join lambda that reads
  // them.
  const std::vector<std::string_view> lines = core::split_lines(text);
  const auto join = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
      out += (i > from ? " | " : "");
      out += lines[i];
    }
    return out;
  };
  std::string joined = lines.size() > 32
                           ? join(0, 16) + " | \u2026 | " + join(lines.size() - 16, lines.size())
                           : join(0, lines.size());
  // At most 8192 scalar values.
  std::size_t count = 0;
  const core::Utf8Scalars scalars(joined);
  for (auto it = scalars.begin(); it != scalars.end(); ++it) {
    // Stops at the 8193rd scalar and cuts at its byte offset, so a multi-byte character is never
    // split. The loop must end right there, because scalars still walks the string just shortened.
    if (++count > 8192) {
      joined.resize(it.offset());
      break;
    }
  }
  return joined;
}

std::vector<std::string> collect_path_strings(const std::vector<fs::path> &paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto &path : paths) {
    out.push_back(path.string());
  }
  return out;
}

} // namespace tolva::loader::forge
