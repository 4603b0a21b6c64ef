#include "yaml/compose.h"

#include <yaml.h>

#include <string>
#include <unordered_map>

#include "base/utf8.h"
#include "fmt/format.h"

namespace yaml {
namespace {

// One libyaml parser over a Source, released on every path.
class Parser {
 public:
  explicit Parser(Source& source) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input(&parser_, &Source::read, &source);
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_;
};

// One pulled event, released on every path.
class Event {
 public:
  Event() = default;
  ~Event() { reset(); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool pull(yaml_parser_t* parser) {
    reset();
    live_ = yaml_parser_parse(parser, &event_) == 1;
    return live_;
  }
  const yaml_event_t& operator*() const { return event_; }
  const yaml_event_t* operator->() const { return &event_; }

 private:
  void reset() {
    if (live_) yaml_event_delete(&event_);
    live_ = false;
  }
  yaml_event_t event_{};
  bool live_ = false;
};

std::string_view view(const yaml_char_t* text) {
  return text == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(text));
}

uint32_t lineOf(const yaml_mark_t& mark) {
  return static_cast<uint32_t>(mark.line + 1);
}

}  // namespace

class Composer {
 public:
  // With `requireMarker`, the document counts only when a "---" or "..." marker ended it.
  Composer(Source& source, bool requireMarker) : source_(source), requireMarker_(requireMarker) {}

  et::Result<Document> run();

 private:
  struct Open {
    NodeId node;
    size_t pendingStart;  // where its children begin in pending_
  };

  et::Result<Document> fail(const yaml_parser_t& parser);
  et::Result<Document> correctReaderError(const yaml_parser_t& parser);
  et::Status add(const yaml_event_t& event);
  NodeId newNode(Kind kind, const yaml_mark_t& mark, const yaml_char_t* tag,
                 const yaml_char_t* anchor);
  void attach(NodeId id);

  Source& source_;
  bool requireMarker_;
  Document doc_;
  std::vector<Open> open_;
  std::vector<NodeId> pending_;
  std::unordered_map<std::string, NodeId> anchors_;
};

et::Result<Document> Composer::run() {
  Parser parser(source_);
  Event event;
  if (!event.pull(parser.get())) return fail(*parser.get());  // STREAM-START
  if (!event.pull(parser.get())) return fail(*parser.get());
  if (event->type == YAML_STREAM_END_EVENT) {
    if (requireMarker_) return et::fail("no document");
    return std::move(doc_);
  }
  if (const yaml_version_directive_t* v = event->data.document_start.version_directive;
      v != nullptr && (v->major != 1 || v->minor != 1)) {
    return et::fail(
        fmt::format("yaml: line {}: found incompatible YAML document", lineOf(event->start_mark)));
  }
  while (true) {
    if (!event.pull(parser.get())) return fail(*parser.get());
    if (event->type == YAML_DOCUMENT_END_EVENT) break;
    if (et::Status added = add(*event); !added) return et::fail(added.error());
  }
  if (requireMarker_ && event->data.document_end.implicit) {
    if (!event.pull(parser.get()) || event->type != YAML_DOCUMENT_START_EVENT ||
        event->data.document_start.implicit) {
      return et::fail("no end marker");
    }
  }
  return std::move(doc_);
}

et::Status Composer::add(const yaml_event_t& event) {
  switch (event.type) {
    case YAML_SCALAR_EVENT: {
      const auto& s = event.data.scalar;
      const NodeId id = newNode(Kind::Scalar, event.start_mark, s.tag, s.anchor);
      Node& n = doc_.mutableNode(id);
      const std::string_view text =
          doc_.texts_.store(reinterpret_cast<const char*>(s.value), s.length);
      n.textData = text.data();
      n.textSize = static_cast<uint32_t>(text.size());
      n.plain = s.style == YAML_PLAIN_SCALAR_STYLE;
      attach(id);
      return {};
    }
    case YAML_SEQUENCE_START_EVENT:
    case YAML_MAPPING_START_EVENT: {
      if (open_.size() >= kMaxDepth) {
        return et::fail(fmt::format("yaml: line {}: exceeded max depth of {}",
                                    lineOf(event.start_mark), kMaxDepth));
      }
      const bool seq = event.type == YAML_SEQUENCE_START_EVENT;
      const NodeId id =
          seq ? newNode(Kind::Sequence, event.start_mark, event.data.sequence_start.tag,
                        event.data.sequence_start.anchor)
              : newNode(Kind::Mapping, event.start_mark, event.data.mapping_start.tag,
                        event.data.mapping_start.anchor);
      attach(id);
      open_.push_back({id, pending_.size()});
      return {};
    }
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT: {
      const Open done = open_.back();
      open_.pop_back();
      Node& n = doc_.mutableNode(done.node);
      n.first = static_cast<uint32_t>(doc_.children_.size());
      n.count = static_cast<uint32_t>(pending_.size() - done.pendingStart);
      doc_.children_.insert(doc_.children_.end(), pending_.begin() + done.pendingStart,
                            pending_.end());
      pending_.resize(done.pendingStart);
      return {};
    }
    case YAML_ALIAS_EVENT: {
      const std::string name(view(event.data.alias.anchor));
      const auto target = anchors_.find(name);
      if (target == anchors_.end()) {
        return et::fail(fmt::format("yaml: unknown anchor '{}' referenced", name));
      }
      const NodeId id = newNode(Kind::Alias, event.start_mark, nullptr, nullptr);
      Node& n = doc_.mutableNode(id);
      const std::string_view text = doc_.texts_.store(name.data(), name.size());
      n.textData = text.data();
      n.textSize = static_cast<uint32_t>(text.size());
      n.first = target->second;
      attach(id);
      return {};
    }
    default:
      return {};
  }
}

NodeId Composer::newNode(Kind kind, const yaml_mark_t& mark, const yaml_char_t* tag,
                         const yaml_char_t* anchor) {
  const NodeId id = doc_.add();
  Node& n = doc_.mutableNode(id);
  n.kind = kind;
  n.line = lineOf(mark);
  if (tag != nullptr) {
    const std::string_view t = view(tag);
    n.tagIndex = static_cast<uint32_t>(doc_.tags_.size());
    doc_.tags_.push_back(doc_.texts_.store(t.data(), t.size()));
    n.explicitTag = standardTag(t);
  }
  // A later anchor of the same name replaces the earlier one for the aliases that follow it.
  if (anchor != nullptr) anchors_.insert_or_assign(std::string(view(anchor)), id);
  return id;
}

void Composer::attach(NodeId id) {
  if (open_.empty()) {
    doc_.root = id;
  } else {
    pending_.push_back(id);
  }
}

et::Result<Document> Composer::fail(const yaml_parser_t& parser) {
  const std::string_view problem =
      parser.problem != nullptr ? std::string_view(parser.problem) : "unknown problem parsing YAML";
  switch (parser.error) {
    case YAML_MEMORY_ERROR:
      return et::fail("yaml: out of memory");
    case YAML_READER_ERROR:
      if (source_.error()) return et::fail(source_.error()->within("yaml: input error"));
      return correctReaderError(parser);
    case YAML_SCANNER_ERROR:
    case YAML_PARSER_ERROR:
      return et::fail(fmt::format("yaml: line {}: {}", lineOf(parser.problem_mark), problem));
    default:
      return et::fail(fmt::format("yaml: {}", problem));
  }
}

// libyaml decodes each chunk of raw input whole before it hands out the tokens in it, so a
// bad byte after the end of the first document can fail that document. The bytes before the
// bad character are valid, so they are parsed again alone: when the first document ended
// with a marker among them, that document stands. A character that cannot be a blank follows
// the cut, so that a marker right before the bad character, which the bad character keeps
// from being a marker, does not become one.
et::Result<Document> Composer::correctReaderError(const yaml_parser_t& parser) {
  const std::string error = fmt::format("yaml: {}", parser.problem);
  if (requireMarker_) return et::fail(error);

  uint64_t cut = parser.problem_offset;
  std::string_view suffix;
  if (parser.encoding == YAML_UTF16LE_ENCODING || parser.encoding == YAML_UTF16BE_ENCODING) {
    suffix = parser.encoding == YAML_UTF16LE_ENCODING ? std::string_view("x\0", 2)
                                                      : std::string_view("\0x", 2);
    // A low surrogate that is missing is reported at the unit after its high surrogate.
    if (cut >= 2) {
      const std::optional<std::string> unit = source_.readAt(cut - 2, 2);
      if (unit && unit->size() == 2) {
        const auto b0 = static_cast<unsigned char>((*unit)[0]);
        const auto b1 = static_cast<unsigned char>((*unit)[1]);
        const unsigned u =
            parser.encoding == YAML_UTF16LE_ENCODING ? (b1 << 8 | b0) : (b0 << 8 | b1);
        if (u >= 0xD800 && u <= 0xDBFF) cut -= 2;
      }
    }
  } else {
    suffix = "x";
    // A bad trailing octet is reported at its own offset: cut at the sequence's lead octet.
    const uint64_t back = std::min<uint64_t>(cut, 3);
    if (const std::optional<std::string> before = source_.readAt(cut - back, back)) {
      for (size_t k = 1; k <= before->size(); ++k) {
        const auto b = static_cast<unsigned char>((*before)[before->size() - k]);
        if ((b & 0xC0) == 0x80) continue;
        // libyaml goes by the length that the lead octet announces, as utf8LeadLength does.
        if (et::utf8LeadLength(b) > k) cut -= k;
        break;
      }
    }
  }
  if (cut == 0) return et::fail(error);
  Source prefix = source_.prefix(cut, suffix);
  et::Result<Document> first = Composer(prefix, true).run();
  if (!first) return et::fail(error);
  return first;
}

et::Result<Document> compose(Source& source) {
  return Composer(source, false).run();
}

et::Result<Document> composeFile(std::string_view path) {
  et::Result<OpenFile> file = OpenFile::open(path);
  if (!file) return et::fail(file.error());
  // A small file (the hook rules are one) is read in one go, a larger one by parts.
  if (const std::optional<std::string> whole = file->readWhole()) return composeText(*whole);
  Source source = file->source();
  return compose(source);
}

et::Result<Document> composeText(std::string_view text) {
  Source source = Source::text(text);
  return compose(source);
}

}  // namespace yaml
