/*
 * Feeds JSON text to a stack of frames that decode it, and words the failures. After its own
 * checks, parse_text runs the library's parser over a SaxReader, which hands events to the top
 * frame; frames push others for nested containers and are popped once they report themselves done.
 * An error starts at the innermost value, collects path segments from the frames outwards and
 * becomes plain text in located. ContentFrame keeps a value as a Content tree for decoding later.
 */
#include <charconv>
#include <cstring>

#include "records/codec.h"
#include "records/parse_failure.h"

namespace vellarin::record_codec {
namespace {

// Deeper documents are refused rather than buffered: the records themselves
// nest six levels at most.
constexpr int kMaxDepth = 128;

// A text quoted in a failure description: long ones (a memo in the wrong
// place) are cut at a character boundary, since the description ends up in
// messages for the user.
std::string json_quoted(std::string_view text) {
  constexpr std::size_t kShown = 60;
  bool cut = text.size() > kShown;
  if (cut) {
    // text[end] is the first byte left out. If it continues a character, the cut moves back to
    // that character's first byte: with a two-byte character at bytes 59 and 60, end drops to 59
    // and the whole character goes.
    std::size_t end = kShown;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
  }
  std::string out;
  append_json_string(out, text);
  // The dots go in before the closing quote that append_json_string has written.
  if (cut) out.insert(out.size() - 1, "...");
  return out;
}

std::string integer_text(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string integer_text(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

}  // namespace

Status unknown_variant(std::string_view found, const std::string_view* names, std::size_t count) {
  // The text is the user's: escaped and cut like any other quoted value, so
  // that it cannot break the message or the place named after it.
  std::string shown = json_quoted(found);
  // json_quoted puts double quotes around the text; they are cut off here because backticks take
  // their place, while the escapes inside remain.
  std::string message = "unknown variant `" + shown.substr(1, shown.size() - 2) + "`, expected ";
  if (count == 1) {
    message += "`" + std::string(names[0]) + "`";
  } else {
    message += "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i) message += ", ";
      message += "`" + std::string(names[i]) + "`";
    }
  }
  return fail(std::move(message));
}

// Puts a segment in front of the path kept behind the kWhere mark, so callers must add segments
// from the inside out. For a bad title in the third event, "title" becomes "[2].title" and then
// "events[2].title"; the dot is left out before a bracket. A success or an empty segment passes
// through unchanged.
Status at(Status status, std::string_view segment) {
  if (status || segment.empty()) return status;
  std::string& message = status.error();
  std::size_t mark = message.find(kWhere);
  if (mark == std::string::npos) {
    message += kWhere;
    message += segment;
  } else {
    std::string rest = message.substr(mark + 1);
    message.resize(mark + 1);
    message += segment;
    if (!rest.empty() && rest[0] != '[') message += '.';
    message += rest;
  }
  return status;
}

Status at_index(Status status, std::size_t index) {
  if (status) return status;
  return at(std::move(status), "[" + std::to_string(index) + "]");
}

// Replaces the mark with " at " and the path. It belongs after the last call of at, which would
// find no mark in the result and start a second path.
std::string located(std::string message) {
  std::size_t mark = message.find(kWhere);
  if (mark == std::string::npos) return message;
  std::string path = message.substr(mark + 1);
  message.resize(mark);
  if (!path.empty()) message += " at " + path;
  return message;
}

namespace {

// Scalars read from text and buffered values are described alike.
std::string describe_read(Kind kind, bool boolean, std::uint64_t unsigned_value,
                          std::int64_t signed_value, std::string_view text) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return integer_text(unsigned_value);
    case Kind::Signed:
      return integer_text(signed_value);
    case Kind::Float:
      return "floating point `" + std::string(text) + "`";
    case Kind::String:
      return "string " + json_quoted(text);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

}  // namespace

std::string describe(const Scalar& v) {
  return describe_read(v.kind, v.boolean, v.unsigned_value, v.signed_value,
                       v.text ? std::string_view(*v.text) : std::string_view());
}

std::string describe(const Content& v) {
  return describe_read(v.kind, v.boolean, v.unsigned_value, v.signed_value, v.text);
}

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned:
      return integer_text(v.get<std::uint64_t>());
    case json::value_t::number_integer:
      return integer_text(v.get<std::int64_t>());
    case json::value_t::number_float:
      // A parsed tree no longer has the number's original spelling, so 1.50 is shown as 1.5 here,
      // while the other overloads quote the text they kept.
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + json_quoted(v.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      break;
  }
  return "discarded value";
}

// Takes the text out of the scalar instead of copying it. A float keeps its spelling for messages
// and also gets its numeric value, which the scalar does not carry over.
Content content_of(Scalar& v) {
  Content c;
  c.kind = v.kind;
  c.boolean = v.boolean;
  c.unsigned_value = v.unsigned_value;
  c.signed_value = v.signed_value;
  if (v.text) {
    c.text = std::move(*v.text);
    if (v.kind == Kind::Float)
      std::from_chars(c.text.data(), c.text.data() + c.text.size(), c.float_value);
  }
  return c;
}

// ---------------------------------------------------------------------------

Status Frame::key(std::string&, SaxReader&) { return fail("unexpected key"); }

SaxReader::SaxReader(std::unique_ptr<Frame> root) { stack_.push_back(std::move(root)); }

// Walks from the innermost frame to the root, as at requires, and stores the error with its mark
// still in it. Returning false makes the parser stop.
bool SaxReader::check(const Status& status) {
  if (status) return true;
  Status located = status;
  for (auto frame = stack_.rbegin(); frame != stack_.rend(); ++frame) {
    located = at(std::move(located), (*frame)->where());
  }
  error_ = located.error();
  return false;
}

bool SaxReader::scalar(Scalar& value) {
  if (skip_depth_ > 0) return true;
  return check(stack_.back()->scalar(value, *this));
}

bool SaxReader::open(bool object) {
  // Depth is counted inside skipped values too, so the 129th open container is refused wherever it
  // stands.
  if (++depth_ > kMaxDepth) {
    error_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  if (skip_depth_ > 0) {
    // Counts containers nested in the skipped one, so that its own closing bracket, not an inner
    // one, ends the skipping.
    ++skip_depth_;
    return true;
  }
  return check(stack_.back()->open(object, *this));
}

bool SaxReader::close() {
  --depth_;
  if (skip_depth_ > 0) {
    --skip_depth_;
    return true;
  }
  // A frame that answers false stays, because it has closed only a nested level of its own. On
  // failure the frame is still on the stack, so check can ask it for its place.
  Result<bool> done = stack_.back()->close(*this);
  if (!done) return check(fail(done.error()));
  if (*done) stack_.pop_back();
  return true;
}

bool SaxReader::null() {
  Scalar v;
  return scalar(v);
}

bool SaxReader::boolean(bool value) {
  Scalar v;
  v.kind = Kind::Bool;
  v.boolean = value;
  return scalar(v);
}

// Non-negative values are turned into Unsigned, so decoders meet one kind for them. The parser
// reports -0 through this call, and it becomes Unsigned 0.
bool SaxReader::number_integer(json::number_integer_t value) {
  Scalar v;
  if (value >= 0) {
    v.kind = Kind::Unsigned;
    v.unsigned_value = static_cast<std::uint64_t>(value);
  } else {
    v.kind = Kind::Signed;
    v.signed_value = value;
  }
  return scalar(v);
}

bool SaxReader::number_unsigned(json::number_unsigned_t value) {
  Scalar v;
  v.kind = Kind::Unsigned;
  v.unsigned_value = value;
  return scalar(v);
}

bool SaxReader::number_float(json::number_float_t, const std::string& text) {
  if (skip_depth_ > 0) return true;
  Scalar v;
  v.kind = Kind::Float;
  // The parser's text is const, while a scalar points to a string that content_of may move from,
  // so it needs a copy that outlives this statement.
  number_text_ = text;
  v.text = &number_text_;
  return scalar(v);
}

bool SaxReader::string(std::string& value) {
  Scalar v;
  v.kind = Kind::String;
  v.text = &value;
  return scalar(v);
}

bool SaxReader::binary(json::binary_t&) {
  error_ = "binary values are not JSON text";
  return false;
}

bool SaxReader::start_object(std::size_t) { return open(true); }
bool SaxReader::start_array(std::size_t) { return open(false); }
bool SaxReader::end_object() { return close(); }
bool SaxReader::end_array() { return close(); }

bool SaxReader::key(std::string& value) {
  if (skip_depth_ > 0) return true;
  return check(stack_.back()->key(value, *this));
}

bool SaxReader::parse_error(std::size_t, const std::string&,
                            const nlohmann::detail::exception& ex) {
  error_ = parse_failure_text(ex);
  return false;
}

// Names where a NUL byte stands, by the line and column the parser would
// give and by what encloses it: a string, the value's structure, or nothing
// after a complete value.
static std::string nul_byte_message(std::string_view text, std::size_t at) {
  std::size_t line = 1, column = 1, depth = 0;
  bool in_string = false, started = false;
  for (std::size_t i = 0; i < at; ++i) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    if (in_string) {
      // The character after a backslash is stepped over, so an escaped quote does not end the
      // string; it still counts as a column.
      if (c == '\\') {
        ++i;
        ++column;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      started = true;
    } else if (c == '{' || c == '[') {
      ++depth;
      started = true;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      started = true;
    }
  }
  // In {"a":"b followed by a NUL, the third quote has opened a string, so the result is column 8,
  // inside a string. After {} and a space it is column 4, after the value. A NUL before anything
  // has started counts as inside.
  const char* where = in_string               ? "inside a string"
                      : depth > 0 || !started ? "inside the JSON value"
                                              : "after the JSON value";
  return "syntax error at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": NUL byte " + where;
}

Status parse_text(std::string_view text, std::unique_ptr<Frame> root) {
  // The parser would skip a byte-order mark, and it takes a NUL byte for the
  // end of the input; neither may stand around the document.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail(
        "syntax error at line 1, column 1: a byte-order mark may not precede the JSON value");
  }
  if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
    return fail(nul_byte_message(text, static_cast<const char*>(nul) - text.data()));
  }
  SaxReader reader(std::move(root));
  const char* begin = text.data();
  if (!json::sax_parse(begin, begin + text.size(), &reader)) return fail(located(reader.error()));
  return {};
}

// ---------------------------------------------------------------------------

ContentFrame::ContentFrame(Content* root, bool object) {
  // Without a target the tree is kept in the frame itself.
  if (!root) root = &owned_;
  root->kind = object ? Kind::Object : Kind::Array;
  open_.push_back(root);
}

// Gives the place for the next value: that of the latest key in an object, or a new element in an
// array. Pointers in open_ stay valid because a container gains no member or element while one of
// its children is still open.
Content* ContentFrame::slot() {
  Content* top = open_.back();
  if (top->kind == Kind::Object) return &top->members.back().second;
  return &top->elements.emplace_back();
}

Status ContentFrame::key(std::string& key, SaxReader&) {
  open_.back()->members.push_back(ContentMember{std::move(key), Content{}});
  return {};
}

Status ContentFrame::scalar(Scalar& value, SaxReader&) {
  *slot() = content_of(value);
  return {};
}

Status ContentFrame::open(bool object, SaxReader&) {
  Content* c = slot();
  c->kind = object ? Kind::Object : Kind::Array;
  open_.push_back(c);
  return {};
}

// One frame handles the whole tree, so inner closings return false; only the outermost runs
// finish, when the tree is complete.
Result<bool> ContentFrame::close(SaxReader&) {
  open_.pop_back();
  if (!open_.empty()) return false;
  if (Status s = finish(); !s) return fail(s.error());
  return true;
}

}  // namespace vellarin::record_codec
