// The command's side of the state file: its read that creates a missing file, the exact text
// of the state, produced with libyaml's emitter (or, for the names a run adds, written here as
// the emitter writes them), and the store of that text, prepared before the sends and committed
// after them (replace_file.h), so that a full disk, a crash or a kill part-way leaves the old
// state or the new one.
#include "store/last_trigger_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml.h>

#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/path.h"
#include "base/regular_file.h"
#include "base/utf8.h"
#include "store/key_order.h"
#include "store/replace_file.h"
#include "store/trusted_link.h"
#include "yaml/resolve.h"

namespace et {
namespace {

// What the store's write errors begin with.
constexpr std::string_view kWriter = "yaml: write error";

int appendToString(void* out, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

// libyaml's emitter set up for the state file's layout: UTF-8 with non-ASCII characters as
// they are, line feeds, two-space indentation and no folding of long names (a folded name
// would read back the same, but a name on one line is easier to find in the file).
class Emitter {
 public:
  explicit Emitter(std::string& out) {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_output(&emitter_, appendToString, &out);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
    yaml_emitter_set_indent(&emitter_, 2);
    yaml_emitter_set_width(&emitter_, -1);
  }
  ~Emitter() { yaml_emitter_delete(&emitter_); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  bool begin() {
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    if (!emit(event)) return false;
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
    return emit(event);
  }

  bool end() {
    yaml_event_t event;
    yaml_document_end_event_initialize(&event, 1);
    if (!emit(event)) return false;
    yaml_stream_end_event_initialize(&event);
    return emit(event) && yaml_emitter_flush(&emitter_);
  }

  // An empty mapping comes out as "{}" whatever the style; a full one in block style.
  bool mappingStart(bool empty) {
    yaml_event_t event;
    yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1,
                                        empty ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE);
    return emit(event);
  }

  bool mappingEnd() {
    yaml_event_t event;
    yaml_mapping_end_event_initialize(&event);
    return emit(event);
  }

  // A name whose bare text would read back as something other than a string (null, a
  // boolean, a number, a timestamp, the merge key "<<"), here or in a reader that takes 1:30
  // as a base-60 number, is double-quoted. For any other the emitter picks plain,
  // single-quoted or double-quoted with escapes, as the text needs; a name with a line break
  // in it is written in the explicit-key form whatever its length. A name that is not valid
  // UTF-8 (a !!binary key gives one) has no YAML text that reads back as the same bytes: it
  // is written as a !!binary key again, its bytes in Base64.
  bool name(std::string_view text) {
    if (!isValidUtf8(text)) {
      std::string base64;
      appendBase64(base64, text);
      return scalar(base64, YAML_PLAIN_SCALAR_STYLE, "tag:yaml.org,2002:binary");
    }
    const bool bareIsString =
        yaml::resolvePlain(text) == yaml::Tag::Str && !yaml::looksSexagesimal(text);
    return scalar(text, bareIsString ? YAML_ANY_SCALAR_STYLE : YAML_DOUBLE_QUOTED_SCALAR_STYLE);
  }

  bool time(int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return scalar(std::string_view(digits, end - digits), YAML_PLAIN_SCALAR_STYLE);
  }

  std::string problem() const {
    return emitter_.problem != nullptr ? emitter_.problem : "cannot emit the document";
  }

 private:
  // With a `tag`, the tag is written (as "!!binary"); without one the scalar's style alone
  // tells how it reads.
  bool scalar(std::string_view text, yaml_scalar_style_t style, const char* tag = nullptr) {
    yaml_event_t event;
    auto* value = reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data()));
    auto* tagText = reinterpret_cast<yaml_char_t*>(const_cast<char*>(tag));
    const int implicit = tag == nullptr ? 1 : 0;
    if (!yaml_scalar_event_initialize(&event, nullptr, tagText, value,
                                      static_cast<int>(text.size()), implicit, implicit, style)) {
      return false;
    }
    return emit(event);
  }

  bool emit(yaml_event_t& event) { return yaml_emitter_emit(&emitter_, &event) != 0; }

  yaml_emitter_t emitter_;
};

using Event = lastTrigger::value_type;
using Target = targetTimes::value_type;

std::string_view targetName(const Target* target) {
  return target->first;
}

bool hasTargets(const Event& event) {
  return event.second.has_value() && !event.second->empty();
}

// The events in key order. Their names are copied side by side into one block first: sorting
// a large state then compares names that lie close together instead of in scattered map nodes,
// which is most of the cost of the sort.
struct OrderedEvents {
  struct Ref {
    std::string_view name;  // in `names`
    const Event* event;
  };
  std::vector<char> names;
  std::vector<Ref> refs;
  size_t textSizeGuess = 0;
};

void orderEvents(const lastTrigger& state, OrderedEvents& out) {
  size_t nameBytes = 0;
  for (const Event& event : state) {
    nameBytes += event.first.size();
    out.textSizeGuess += event.first.size() + 8;
    if (event.second.has_value()) {
      for (const Target& target : *event.second)
        out.textSizeGuess += target.first.size() + 16;
    }
  }
  out.names.resize(nameBytes);
  out.refs.reserve(state.size());
  char* next = out.names.data();
  for (const Event& event : state) {
    std::copy(event.first.begin(), event.first.end(), next);
    out.refs.push_back({std::string_view(next, event.first.size()), &event});
    next += event.first.size();
  }
  std::vector<OrderedEvents::Ref> scratch;
  sortByKeyOrder(out.refs, scratch, [](const OrderedEvents::Ref& ref) { return ref.name; });
}

// The state's targets in key order.
void orderTargets(const targetTimes& times, std::vector<const Target*>& targets,
                  std::vector<const Target*>& scratch) {
  targets.clear();
  for (const Target& target : times)
    targets.push_back(&target);
  sortByKeyOrder(targets, scratch, targetName);
}

// The text as libyaml's emitter writes it, whatever the names.
Result<std::string> emitText(const lastTrigger& state, const OrderedEvents& events) {
  std::string text;
  text.reserve(events.textSizeGuess + 64);
  Emitter emitter(text);
  bool ok = emitter.begin() && emitter.mappingStart(state.empty());
  std::vector<const Target*> targets, scratch;
  for (const OrderedEvents::Ref& ref : events.refs) {
    if (!ok) break;
    const Event* event = ref.event;
    ok = emitter.name(event->first) && emitter.mappingStart(!hasTargets(*event));
    if (ok && hasTargets(*event)) {
      orderTargets(*event->second, targets, scratch);
      for (const Target* target : targets) {
        ok = ok && emitter.name(target->first) && emitter.time(target->second);
      }
    }
    ok = ok && emitter.mappingEnd();
  }
  ok = ok && emitter.mappingEnd() && emitter.end();
  if (!ok) return fail("yaml: " + emitter.problem());
  return text;
}

// The longest name that libyaml's emitter writes as a simple key.
constexpr size_t kSimpleKeyMax = 128;

// Whether the emitter writes `name` bare, as a simple key: a name of ASCII letters, digits and
// underscores holds nothing that its plain style refuses or escapes, and one that reads back
// as a string is not quoted. Every name a run adds (the supported events and targets) is one;
// other bare names are left to the emitter.
bool writtenBare(std::string_view name) {
  if (name.empty() || name.size() > kSimpleKeyMax) return false;
  for (const char c : name) {
    if (!isAsciiDigit(c) && !isAsciiLetter(c) && c != '_') return false;
  }
  return yaml::resolvePlain(name) == yaml::Tag::Str;
}

// The text of a state whose names are all written bare, made here without the emitter, byte
// for byte as the emitter makes it (doc/state_format.md, "Layout"); nothing when a name is not
// written bare.
std::optional<std::string> writeBare(const lastTrigger& state, const OrderedEvents& events) {
  if (state.empty()) return std::string("{}\n");
  std::string text;
  text.reserve(events.textSizeGuess + 64);
  std::vector<const Target*> targets, scratch;
  for (const OrderedEvents::Ref& ref : events.refs) {
    if (!writtenBare(ref.name)) return std::nullopt;
    text.append(ref.name);
    if (!hasTargets(*ref.event)) {
      text.append(": {}\n");
      continue;
    }
    text.append(":\n");
    orderTargets(*ref.event->second, targets, scratch);
    for (const Target* target : targets) {
      if (!writtenBare(target->first)) return std::nullopt;
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, target->second).ptr;
      text.append("  ").append(target->first).append(": ");
      text.append(digits, end).push_back('\n');
    }
  }
  return text;
}

}  // namespace

Result<std::string> encodeLastTrigger(const lastTrigger& state) {
  OrderedEvents events;
  orderEvents(state, events);
  if (std::optional<std::string> bare = writeBare(state, events)) return std::move(*bare);
  return emitText(state, events);
}

Result<std::string> emitLastTrigger(const lastTrigger& state) {
  OrderedEvents events;
  orderEvents(state, events);
  return emitText(state, events);
}

Result<StoredState> readLastTrigger(std::string_view path) {
  std::optional<struct stat> looked;
  const Result<std::string> file = resolveTrustedLinks(path, &looked);
  if (!file) return fail(file.error());
  // A missing file is made, but never through a link: a link that leads nowhere was refused
  // above, and O_NOFOLLOW refuses one that appears in the meantime.
  const bool linked = *file != path;
  struct stat st;
  const int flags = linked ? O_RDONLY | O_NOFOLLOW : O_RDONLY | O_CREAT | O_NOFOLLOW;
  const Result<int> fd = looked ? openLookedAtFile(*file, *looked, flags, 0600, &st)
                                : openRegularFile(*file, flags, 0600, &st);
  if (!fd) return fail(fd.error());
  Result<StoredState> read = readStateFile(*fd, *file, st, Readers::Locked);
  ::close(*fd);
  return read;
}

Result<PreparedReplacement> prepareStore(const StoredState& read, const lastTrigger& state,
                                         const StateLock& lock) {
  Result<std::string> text = encodeLastTrigger(state);
  if (!text) return fail(text.error());
  const bool inLockedFolder = lock.folder >= 0 && dirName(read.file) == lock.dir;
  const FileToReplace file{.path = read.file,
                           .old = read.status,
                           .lastStore = read.lastStore(),
                           .leftoverAt = read.leftoverAt,
                           .folder = inLockedFolder ? lock.folder : -1};
  return prepareReplacement(file, std::move(*text), kWriter);
}

Status writeLastTrigger(std::string_view path, const lastTrigger& state) {
  Result<std::string> text = encodeLastTrigger(state);
  if (!text) return fail(text.error());
  // A link in the state's place stays, and the file it stands for is replaced in its own
  // folder.
  const Result<std::string> file = resolveTrustedLinks(path);
  if (!file) return fail(file.error());
  return replaceFile(*file, *text, kWriter);
}

}  // namespace et
