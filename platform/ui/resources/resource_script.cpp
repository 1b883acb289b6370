#include "platform/ui/resources/resource_script.hpp"

#include "platform/ui/resources/style_names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace platform::ui {

namespace {

constexpr std::uint32_t WS_CHILD = 0x40000000;
constexpr std::uint32_t WS_VISIBLE = 0x10000000;
constexpr std::uint32_t WS_TABSTOP = 0x00010000;
constexpr std::uint32_t WS_GROUP = 0x00020000;
constexpr std::uint32_t WS_BORDER = 0x00800000;
constexpr std::uint32_t WS_POPUP = 0x80000000;
constexpr std::uint32_t WS_SYSMENU = 0x00080000;
constexpr std::uint32_t WS_CAPTION = 0x00C00000;
constexpr std::uint32_t DS_SETFONT = 0x40;

// Headers a script names that hold only Windows' own definitions, which the compiler has built in.
const std::set<std::string> kBuiltinHeaders = {"winres.h", "afxres.h", "windows.h", "winresrc.h", "commctrl.h"};
constexpr int kMaxIncludeDepth = 16;
constexpr int kMaxDefineDepth = 32;

struct Line {
    std::string text;
    std::string file;
    int number = 0;
};

struct Token {
    enum Kind { End, Number, String, Name, Punct } kind = End;
    std::string text;      // name, string contents or the punctuation character
    std::uint32_t value = 0;
    std::string file;
    int line = 0;
};

core::Error scriptError(const std::string& file, int line, const std::string& message) {
    return core::makeError(std::errc::invalid_argument, fmt::format("{}:{}: {}", file, line, message));
}

core::Result<std::string> readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return core::errnoError("open " + path.string());
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // a UTF-8 byte-order mark
    return text;
}

std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

// The preprocessor: directive lines, conditional sections and the defines.
class Preprocessor {
public:
    Preprocessor(const ScriptOptions& options, std::map<std::string, std::string>& defines)
        : options_(options), defines_(defines) {}

    core::Result<void> run(std::string_view text, const std::string& name, const std::filesystem::path& folder,
                           bool defines_only, int depth) {
        if (depth > kMaxIncludeDepth) return scriptError(name, 0, "includes nest too deep");
        std::vector<bool> active_stack;  // one entry per open #if section
        std::vector<bool> else_seen;
        int number = 0;
        std::istringstream in{std::string(text)};
        std::string raw;
        bool in_comment = false;
        while (std::getline(in, raw)) {
            ++number;
            const bool active = std::all_of(active_stack.begin(), active_stack.end(), [](bool b) { return b; });
            std::string line = trim(raw);
            if (!in_comment && !line.empty() && line[0] == '#') {
                std::istringstream words(line.substr(1));
                std::string directive;
                words >> directive;
                std::string rest;
                std::getline(words, rest);
                rest = stripComment(trim(rest));
                if (directive == "ifdef" || directive == "ifndef") {
                    const bool defined = defines_.count(rest) > 0;
                    active_stack.push_back(directive == "ifdef" ? defined : !defined);
                    else_seen.push_back(false);
                } else if (directive == "else") {
                    if (active_stack.empty() || else_seen.back()) return scriptError(name, number, "#else without #if");
                    active_stack.back() = !active_stack.back();
                    else_seen.back() = true;
                } else if (directive == "endif") {
                    if (active_stack.empty()) return scriptError(name, number, "#endif without #if");
                    active_stack.pop_back();
                    else_seen.pop_back();
                } else if (!active) {
                    continue;
                } else if (directive == "define") {
                    std::istringstream parts(rest);
                    std::string key;
                    parts >> key;
                    std::string value;
                    std::getline(parts, value);
                    if (key.empty()) return scriptError(name, number, "#define without a name");
                    defines_[key] = trim(value);
                } else if (directive == "undef") {
                    defines_.erase(rest);
                } else if (directive == "include") {
                    if (auto r = include(rest, name, number, folder, depth); !r) return r;
                } else if (directive == "pragma") {
                    // code_page and once: scripts are UTF-8 and headers are read once per include.
                } else {
                    return scriptError(name, number, "unknown preprocessor line #" + directive);
                }
                continue;
            }
            if (!active || defines_only) {
                in_comment = tracksComment(raw, in_comment);
                continue;
            }
            in_comment = tracksComment(raw, in_comment);
            lines.push_back({raw, name, number});
        }
        if (!active_stack.empty()) return scriptError(name, number, "#if without #endif");
        return core::ok();
    }

    std::vector<Line> lines;

private:
    static std::string stripComment(const std::string& s) {
        const auto at = s.find("//");
        return at == std::string::npos ? s : trim(s.substr(0, at));
    }

    // Whether a block comment is still open after this line (so a '#' inside one is not a
    // directive).
    static bool tracksComment(const std::string& line, bool open) {
        bool in_string = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (open) {
                if (line.compare(i, 2, "*/") == 0) {
                    open = false;
                    ++i;
                }
            } else if (line[i] == '"') {
                in_string = !in_string;
            } else if (!in_string && line.compare(i, 2, "//") == 0) {
                break;
            } else if (!in_string && line.compare(i, 2, "/*") == 0) {
                open = true;
                ++i;
            }
        }
        return open;
    }

    core::Result<void> include(const std::string& quoted_name, const std::string& name, int number,
                               const std::filesystem::path& folder, int depth) {
        if (quoted_name.size() < 2 || !((quoted_name.front() == '"' && quoted_name.back() == '"') || (quoted_name.front() == '<' && quoted_name.back() == '>'))) {
            return scriptError(name, number, "#include needs a quoted file name");
        }
        const std::string file = quoted_name.substr(1, quoted_name.size() - 2);
        std::string lower = file;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (kBuiltinHeaders.count(lower)) return core::ok();
        std::vector<std::filesystem::path> candidates{folder / file};
        for (const auto& dir : options_.include_dirs) candidates.push_back(dir / file);
        for (const auto& candidate : candidates) {
            if (!std::filesystem::exists(candidate)) continue;
            auto text = readText(candidate);
            if (!text) return text.error();
            const std::string ext = candidate.extension().string();
            // A header gives only its definitions, as the resource compiler reads C headers.
            const bool header = ext == ".h" || ext == ".hpp";
            return run(*text, candidate.string(), candidate.parent_path(), header, depth + 1);
        }
        return scriptError(name, number, "cannot find the included file " + file);
    }

    const ScriptOptions& options_;
    std::map<std::string, std::string>& defines_;
};

// Splits the preprocessed lines into tokens; strings do not continue over a line end.
core::Result<std::vector<Token>> tokenize(const std::vector<Line>& lines) {
    std::vector<Token> tokens;
    bool in_comment = false;
    for (const auto& line : lines) {
        const std::string& s = line.text;
        std::size_t i = 0;
        auto fail = [&](const std::string& m) { return scriptError(line.file, line.number, m); };
        while (i < s.size()) {
            if (in_comment) {
                const auto end = s.find("*/", i);
                if (end == std::string::npos) {
                    i = s.size();
                } else {
                    in_comment = false;
                    i = end + 2;
                }
                continue;
            }
            const char c = s[i];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
            } else if (s.compare(i, 2, "//") == 0) {
                break;
            } else if (s.compare(i, 2, "/*") == 0) {
                in_comment = true;
                i += 2;
            } else if (c == '"' || (c == 'L' && i + 1 < s.size() && s[i + 1] == '"')) {
                if (c == 'L') ++i;
                ++i;
                std::string text;
                bool closed = false;
                while (i < s.size()) {
                    const char d = s[i++];
                    if (d == '"') {
                        if (i < s.size() && s[i] == '"') {  // "" is a quote inside a string
                            text += '"';
                            ++i;
                            continue;
                        }
                        closed = true;
                        break;
                    }
                    if (d == '\\' && i < s.size()) {
                        const char e = s[i++];
                        switch (e) {
                            case 'n': text += '\n'; break;
                            case 'r': text += '\r'; break;
                            case 't': text += '\t'; break;
                            case 'a': text += '\x08'; break;
                            case '0': text += '\0'; break;
                            case '\\': text += '\\'; break;
                            case '"': text += '"'; break;
                            default: return fail(fmt::format("unknown escape \\{}", e));
                        }
                        continue;
                    }
                    text += d;
                }
                if (!closed) return fail("string not closed on its line");
                if (text.size() > 0xFFFF) return fail("string longer than 65535 bytes");
                tokens.push_back({Token::String, std::move(text), 0, line.file, line.number});
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                std::size_t end = i;
                while (end < s.size() && std::isalnum(static_cast<unsigned char>(s[end]))) ++end;
                std::string digits = s.substr(i, end - i);
                while (!digits.empty() && (digits.back() == 'L' || digits.back() == 'l' || digits.back() == 'U' || digits.back() == 'u')) {
                    digits.pop_back();
                }
                std::uint64_t value = 0;
                std::size_t used = 0;
                try {
                    value = std::stoull(digits, &used, 0);
                } catch (...) {
                    used = std::string::npos;
                }
                if (used != digits.size() || value > 0xFFFFFFFFull) return fail("bad number " + s.substr(i, end - i));
                tokens.push_back({Token::Number, digits, static_cast<std::uint32_t>(value), line.file, line.number});
                i = end;
            } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                std::size_t end = i;
                while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_')) ++end;
                tokens.push_back({Token::Name, s.substr(i, end - i), 0, line.file, line.number});
                i = end;
            } else if (std::string_view("{},|()+-~&").find(c) != std::string_view::npos) {
                tokens.push_back({Token::Punct, std::string(1, c), 0, line.file, line.number});
                ++i;
            } else {
                return fail(fmt::format("unexpected character '{}'", c));
            }
        }
    }
    Token end;
    end.file = lines.empty() ? std::string() : lines.back().file;
    end.line = lines.empty() ? 0 : lines.back().number;
    tokens.push_back(end);
    return tokens;
}

// A style expression: bits to set and, from NOT, bits to clear from the statement's defaults.
struct StyleValue {
    std::uint32_t set = 0;
    std::uint32_t clear = 0;
    std::uint32_t apply(std::uint32_t defaults) const { return (defaults | set) & ~clear; }
};

// The error that stops the parse; caught at the top and turned into a core::Error.
struct ParseFailure {
    core::Error error;
};

class Parser {
public:
    Parser(std::vector<Token> tokens, std::map<std::string, std::string> defines, std::filesystem::path folder,
           std::vector<std::filesystem::path> include_dirs)
        : tokens_(std::move(tokens)),
          defines_(std::move(defines)),
          folder_(std::move(folder)),
          include_dirs_(std::move(include_dirs)) {}

    ResourcePack parse() {
        while (peek().kind != Token::End) statement();
        return std::move(pack_);
    }

private:
    const Token& peek(std::size_t ahead = 0) const { return tokens_[std::min(at_ + ahead, tokens_.size() - 1)]; }
    Token next() {
        Token t = peek();
        if (at_ < tokens_.size() - 1) ++at_;
        return t;
    }
    [[noreturn]] void fail(const Token& t, const std::string& message) const {
        throw ParseFailure{scriptError(t.file, t.line, message)};
    }
    bool isName(const Token& t, std::string_view name) const { return t.kind == Token::Name && t.text == name; }
    bool isPunct(const Token& t, char c) const { return t.kind == Token::Punct && t.text[0] == c; }
    bool acceptPunct(char c) {
        if (!isPunct(peek(), c)) return false;
        next();
        return true;
    }
    void expectPunct(char c) {
        if (!acceptPunct(c)) fail(peek(), fmt::format("expected '{}'", c));
    }
    bool isBegin(const Token& t) const { return isName(t, "BEGIN") || isPunct(t, '{'); }
    bool isEnd(const Token& t) const { return isName(t, "END") || isPunct(t, '}'); }
    void expectBegin() {
        if (!isBegin(next())) fail(peek(), "expected BEGIN");
    }
    std::string expectString() {
        Token t = next();
        if (t.kind != Token::String) fail(t, "expected a string");
        return t.text;
    }

    // A defined name's value, tokenized and evaluated in its own parser.
    std::optional<StyleValue> defined(const Token& t) {
        auto it = defines_.find(t.text);
        if (it == defines_.end()) return std::nullopt;
        if (expanding_.size() >= static_cast<std::size_t>(kMaxDefineDepth) || expanding_.count(t.text)) {
            fail(t, "definition of " + t.text + " refers to itself");
        }
        auto tokens = tokenize({Line{it->second, t.file, t.line}});
        if (!tokens) throw ParseFailure{tokens.error()};
        Parser sub(std::move(*tokens), defines_, folder_, include_dirs_);
        sub.expanding_ = expanding_;
        sub.expanding_.insert(t.text);
        StyleValue v = sub.expression();
        if (sub.peek().kind != Token::End) fail(t, "definition of " + t.text + " is not a number");
        return v;
    }

    StyleValue primary() {
        Token t = next();
        if (t.kind == Token::Number) return {t.value, 0};
        if (isPunct(t, '(')) {
            StyleValue v = expression();
            expectPunct(')');
            return v;
        }
        if (isPunct(t, '-')) {
            StyleValue v = primary();
            return {0u - v.set, 0};
        }
        if (isPunct(t, '~')) {
            StyleValue v = primary();
            return {~v.set, 0};
        }
        if (isName(t, "NOT")) {
            StyleValue v = primary();
            return {0, v.set};
        }
        if (t.kind == Token::Name) {
            if (auto v = defined(t)) return *v;
            if (auto v = builtinScriptName(t.text)) return {*v, 0};
            fail(t, "unknown name " + t.text);
        }
        fail(t, "expected a number");
    }

    StyleValue expression() {
        StyleValue v = primary();
        while (true) {
            if (acceptPunct('|')) {
                const StyleValue r = primary();
                v.set = (v.set & ~r.clear) | r.set;
                v.clear = (v.clear & ~r.set) | r.clear;
            } else if (acceptPunct('+')) {
                v.set += primary().set;
            } else if (acceptPunct('-')) {
                v.set -= primary().set;
            } else if (acceptPunct('&')) {
                v.set &= primary().set;
            } else {
                return v;
            }
        }
    }
    std::uint32_t number() { return expression().set; }
    std::int16_t coordinate() {
        const Token& t = peek();
        const auto v = static_cast<std::int32_t>(number());
        if (v < -32768 || v > 32767) fail(t, "coordinate out of range");
        return static_cast<std::int16_t>(v);
    }

    // A resource id: a number or a defined name; an undefined name would be a named resource.
    std::uint32_t resourceId() {
        const Token& t = peek();
        if (t.kind == Token::Name && !defines_.count(t.text) && !builtinScriptName(t.text)) {
            fail(t, "named resource " + t.text + ": resources are numbered here");
        }
        return number();
    }

    static bool isMemoryFlag(const Token& t) {
        static const std::set<std::string> flags = {"MOVEABLE", "FIXED", "PURE", "IMPURE", "PRELOAD", "LOADONCALL", "DISCARDABLE"};
        return t.kind == Token::Name && flags.count(t.text);
    }
    void skipMemoryFlags() {
        while (isMemoryFlag(peek())) next();
    }

    void statement() {
        const Token& t = peek();
        if (isName(t, "LANGUAGE")) {
            next();
            const std::uint32_t primary_lang = number();
            expectPunct(',');
            const std::uint32_t sub = number();
            pack_.language = static_cast<std::uint16_t>((sub << 10) | primary_lang);
            return;
        }
        if (isName(t, "STRINGTABLE")) {
            next();
            stringTable();
            return;
        }
        const Token id_token = t;
        const ResourceKey key = resourceKey();
        const Token type = next();
        if (type.kind != Token::Name) fail(type, "expected a resource type");
        auto& named = pack_.named;
        if (type.text == "DIALOGEX" || type.text == "DIALOG") {
            slot(pack_.dialogs, named.dialogs, key, id_token, "dialog") = dialog();
        } else if (type.text == "MENU") {
            auto& menu = slot(pack_.menus, named.menus, key, id_token, "menu");
            skipMemoryFlags();
            menu.items = menuItems();
        } else if (type.text == "MENUEX") {
            auto& menu = slot(pack_.menus, named.menus, key, id_token, "menu");
            skipMemoryFlags();
            menu.items = menuExItems();
        } else if (type.text == "ACCELERATORS") {
            auto& table = slot(pack_.accelerators, named.accelerators, key, id_token, "accelerator table");
            skipMemoryFlags();
            table = accelerators();
        } else if (type.text == "TOOLBAR") {
            auto& toolbar = slot(pack_.toolbars, named.toolbars, key, id_token, "toolbar");
            skipMemoryFlags();
            toolbar = toolbarResource();
        } else if (type.text == "VERSIONINFO") {
            if (key.name) fail(id_token, "version information is numbered");
            if (pack_.version) fail(id_token, "version information defined twice");
            pack_.version = version();
        } else if (type.text == "ICON" || type.text == "BITMAP") {
            const bool icon = type.text == "ICON";
            auto& target = icon ? slot(pack_.icons, named.icons, key, id_token, "ICON")
                                : slot(pack_.bitmaps, named.bitmaps, key, id_token, "BITMAP");
            skipMemoryFlags();
            const Token file = peek();
            target = picture(file, expectString());
        } else {
            fail(type, "unsupported resource type " + type.text);
        }
    }

    // A resource's number, or its name: a word that no #define gives a value, or a quoted text.
    struct ResourceKey {
        std::uint32_t id = 0;
        std::optional<std::string> name;
    };
    ResourceKey resourceKey() {
        const Token& t = peek();
        if (t.kind == Token::String) {
            if (t.text.empty()) fail(t, "a resource name cannot be empty");
            return {0, resourceName(next().text)};
        }
        if (t.kind == Token::Name && !defines_.count(t.text) && !builtinScriptName(t.text)) return {0, resourceName(next().text)};
        return {number(), std::nullopt};
    }

    // The place of a new resource of one kind; a second definition of the same key is an error.
    template <class T>
    T& slot(std::map<std::uint32_t, T>& numbered, std::map<std::string, T>& named, const ResourceKey& key, const Token& where,
            const char* kind) {
        const bool fresh = key.name ? named.try_emplace(*key.name).second : numbered.try_emplace(key.id).second;
        if (!fresh) fail(where, fmt::format("{} {} defined twice", kind, key.name ? *key.name : std::to_string(key.id)));
        return key.name ? named[*key.name] : numbered[key.id];
    }

    // A picture file is looked for beside the script, then in the include folders (where the
    // build puts the pictures it draws). Its drawings for higher DPI percentages sit beside it,
    // named with the percentage: "arrow@150.png" for "arrow.png".
    PictureResource picture(const Token& where, const std::string& name) {
        std::filesystem::path path = folder_ / name;
        for (const auto& dir : include_dirs_) {
            if (std::filesystem::exists(path)) break;
            path = dir / name;
        }
        PictureResource out;
        out.png = pngFile(where, path, name);
        for (std::uint16_t percent = 100 + kPictureScaleStep; percent <= kPictureScaleMax; percent += kPictureScaleStep) {
            const std::filesystem::path scaled =
                path.parent_path() / fmt::format("{}@{}{}", path.stem().string(), percent, path.extension().string());
            if (std::filesystem::exists(scaled)) out.scaled[percent] = pngFile(where, scaled, scaled.filename().string());
        }
        return out;
    }

    core::Bytes pngFile(const Token& where, const std::filesystem::path& path, const std::string& name) {
        auto text = readText(path);
        if (!text) fail(where, text.error().message());
        static constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
        if (text->compare(0, kPngSignature.size(), kPngSignature) != 0) fail(where, name + " is not a PNG file");
        return core::Bytes(text->begin(), text->end());
    }

    void stringTable() {
        skipMemoryFlags();
        expectBegin();
        while (!isEnd(peek())) {
            const Token at = peek();
            const std::uint32_t id = number();
            acceptPunct(',');
            if (pack_.strings.count(id)) fail(at, fmt::format("string {} defined twice", id));
            pack_.strings[id] = expectString();
        }
        next();
    }

    DialogResource dialog() {
        DialogResource d;
        skipMemoryFlags();
        d.x = coordinate();
        expectPunct(',');
        d.y = coordinate();
        expectPunct(',');
        d.cx = coordinate();
        expectPunct(',');
        d.cy = coordinate();
        if (acceptPunct(',')) number();  // help id of the dialog
        std::optional<StyleValue> style;
        bool caption = false;
        while (!isBegin(peek())) {
            const Token t = next();
            if (isName(t, "STYLE")) {
                style = expression();
            } else if (isName(t, "EXSTYLE")) {
                d.ex_style = number();
            } else if (isName(t, "CAPTION")) {
                d.caption = expectString();
                caption = true;
            } else if (isName(t, "FONT")) {
                d.point_size = static_cast<std::uint16_t>(number());
                expectPunct(',');
                d.font_face = expectString();
                if (acceptPunct(',')) d.weight = static_cast<std::uint16_t>(number());
                if (acceptPunct(',')) d.italic = static_cast<std::uint8_t>(number());
                if (acceptPunct(',')) d.charset = static_cast<std::uint8_t>(number());
            } else if (isName(t, "MENU")) {
                d.menu_id = resourceId();
            } else if (isName(t, "CLASS")) {
                d.class_name = expectString();
            } else if (isName(t, "CHARACTERISTICS") || isName(t, "VERSION")) {
                number();
            } else {
                fail(t, "unknown dialog statement " + t.text);
            }
        }
        next();
        d.style = style ? style->apply(0) : (WS_POPUP | WS_BORDER | WS_SYSMENU);
        if (caption) d.style |= WS_CAPTION;
        if (!d.font_face.empty()) d.style |= DS_SETFONT;
        while (!isEnd(peek())) d.controls.push_back(control());
        next();
        return d;
    }

    struct ShortForm {
        const char* keyword;
        const char* class_name;
        std::uint32_t style;
        bool has_text;
    };

    DialogControl control() {
        static const ShortForm forms[] = {
            {"LTEXT", "Static", 0x0 | WS_GROUP, true},
            {"RTEXT", "Static", 0x2 | WS_GROUP, true},
            {"CTEXT", "Static", 0x1 | WS_GROUP, true},
            {"PUSHBUTTON", "Button", 0x0 | WS_TABSTOP, true},
            {"DEFPUSHBUTTON", "Button", 0x1 | WS_TABSTOP, true},
            {"CHECKBOX", "Button", 0x2 | WS_TABSTOP, true},
            {"AUTOCHECKBOX", "Button", 0x3 | WS_TABSTOP, true},
            {"RADIOBUTTON", "Button", 0x4, true},
            {"AUTORADIOBUTTON", "Button", 0x9, true},
            {"GROUPBOX", "Button", 0x7, true},
            {"EDITTEXT", "Edit", 0x0 | WS_BORDER | WS_TABSTOP, false},
            {"COMBOBOX", "ComboBox", 0x1 | WS_TABSTOP, false},
            {"LISTBOX", "ListBox", 0x1 | WS_BORDER, false},
            {"SCROLLBAR", "ScrollBar", 0x0, false},
        };
        const Token keyword = next();
        DialogControl c;
        if (isName(keyword, "CONTROL")) {
            textOrPicture(c);
            expectPunct(',');
            c.id = number();
            expectPunct(',');
            c.class_name = controlClass();
            expectPunct(',');
            c.style = expression().apply(WS_CHILD | WS_VISIBLE);
            expectPunct(',');
            rectangle(c);
            if (acceptPunct(',')) c.ex_style = number();
            if (acceptPunct(',')) c.help_id = number();
            return c;
        }
        if (isName(keyword, "ICON")) {
            textOrPicture(c);
            expectPunct(',');
            c.id = number();
            expectPunct(',');
            c.x = coordinate();
            expectPunct(',');
            c.y = coordinate();
            c.class_name = "Static";
            StyleValue style;
            if (acceptPunct(',')) {
                c.cx = coordinate();
                expectPunct(',');
                c.cy = coordinate();
                if (acceptPunct(',')) style = expression();
                if (acceptPunct(',')) c.ex_style = number();
            }
            c.style = style.apply(WS_CHILD | WS_VISIBLE | 0x3 /* SS_ICON */);
            return c;
        }
        const auto* form = std::find_if(std::begin(forms), std::end(forms),
                                        [&](const ShortForm& f) { return isName(keyword, f.keyword); });
        if (form == std::end(forms)) fail(keyword, "unknown control statement " + keyword.text);
        c.class_name = form->class_name;
        if (form->has_text) {
            c.text = expectString();
            expectPunct(',');
        }
        c.id = number();
        expectPunct(',');
        rectangle(c);
        StyleValue style;
        if (acceptPunct(',')) style = expression();
        if (acceptPunct(',')) c.ex_style = number();
        if (acceptPunct(',')) c.help_id = number();
        c.style = style.apply(WS_CHILD | WS_VISIBLE | form->style);
        return c;
    }

    void rectangle(DialogControl& c) {
        c.x = coordinate();
        expectPunct(',');
        c.y = coordinate();
        expectPunct(',');
        c.cx = coordinate();
        expectPunct(',');
        c.cy = coordinate();
    }

    void textOrPicture(DialogControl& c) {
        if (peek().kind == Token::String) {
            c.text = next().text;
        } else {
            c.picture_id = resourceId();
        }
    }

    std::string controlClass() {
        const Token t = next();
        if (t.kind == Token::String) return t.text;
        static const std::map<std::string, std::string> keywords = {
            {"BUTTON", "Button"}, {"STATIC", "Static"}, {"EDIT", "Edit"},
            {"COMBOBOX", "ComboBox"}, {"LISTBOX", "ListBox"}, {"SCROLLBAR", "ScrollBar"},
        };
        auto it = t.kind == Token::Name ? keywords.find(t.text) : keywords.end();
        if (it == keywords.end()) fail(t, "expected a control class");
        return it->second;
    }

    std::vector<MenuItem> menuItems() {
        expectBegin();
        std::vector<MenuItem> items;
        while (!isEnd(peek())) {
            const Token t = next();
            MenuItem item;
            if (isName(t, "POPUP")) {
                item.flags = kMenuPopup;
                item.text = expectString();
                item.flags |= menuOptions();
                item.children = menuItems();
            } else if (isName(t, "MENUITEM")) {
                if (isName(peek(), "SEPARATOR")) {
                    next();
                    item.flags = kMenuSeparator;
                } else {
                    item.text = expectString();
                    expectPunct(',');
                    item.id = number();
                    item.flags = menuOptions();
                }
            } else {
                fail(t, "expected POPUP or MENUITEM");
            }
            items.push_back(std::move(item));
        }
        next();
        return items;
    }

    std::uint16_t menuOptions() {
        static const std::map<std::string, std::uint16_t> options = {
            {"GRAYED", kMenuGrayed}, {"INACTIVE", kMenuInactive}, {"CHECKED", kMenuChecked},
            {"MENUBARBREAK", kMenuBarBreak}, {"MENUBREAK", kMenuBreak}, {"HELP", kMenuHelp},
        };
        std::uint16_t flags = 0;
        while (true) {
            const bool comma = isPunct(peek(), ',');
            const Token& t = peek(comma ? 1 : 0);
            auto it = t.kind == Token::Name ? options.find(t.text) : options.end();
            if (it == options.end()) return flags;
            if (comma) next();
            next();
            flags |= it->second;
        }
    }

    // An extended menu item's optional numbers after its text: ", id, type, state" (and, for a
    // popup, ", help id"); an empty place keeps the default.
    std::vector<std::uint32_t> optionalNumbers(std::size_t most) {
        std::vector<std::uint32_t> values;
        while (values.size() < most && acceptPunct(',')) {
            values.push_back(isPunct(peek(), ',') || isBegin(peek()) || isEnd(peek()) ? 0 : number());
        }
        return values;
    }

    std::vector<MenuItem> menuExItems() {
        // The types and states the menu model keeps; MFT_BITMAP, MFT_OWNERDRAW and MFS_HILITE
        // would need drawing the program never asks for.
        constexpr std::uint32_t kKnownTypes = kMenuBarBreak | kMenuBreak | kMenuRadioCheck | kMenuSeparator | kMenuHelp;
        constexpr std::uint32_t kKnownStates = kMenuGrayed | kMenuInactive | kMenuChecked | kMenuDefault;
        expectBegin();
        std::vector<MenuItem> items;
        while (!isEnd(peek())) {
            const Token t = next();
            const bool popup = isName(t, "POPUP");
            if (!popup && !isName(t, "MENUITEM")) fail(t, "expected POPUP or MENUITEM");
            MenuItem item;
            if (!popup && isName(peek(), "SEPARATOR")) {
                next();
                item.flags = kMenuSeparator;
                items.push_back(std::move(item));
                continue;
            }
            item.text = expectString();
            const auto values = optionalNumbers(popup ? 4 : 3);
            const std::uint32_t type_bits = values.size() > 1 ? values[1] : 0;
            const std::uint32_t state_bits = values.size() > 2 ? values[2] : 0;
            if (type_bits & ~kKnownTypes) fail(t, fmt::format("menu item type 0x{:x} is not supported", type_bits));
            if (state_bits & ~kKnownStates) fail(t, fmt::format("menu item state 0x{:x} is not supported", state_bits));
            item.id = values.empty() ? 0 : values[0];
            item.flags = static_cast<std::uint16_t>(type_bits | state_bits);
            if (popup) {
                item.flags |= kMenuPopup;
                item.children = menuExItems();
            }
            items.push_back(std::move(item));
        }
        next();
        return items;
    }

    AcceleratorTable accelerators() {
        static const std::map<std::string, std::uint16_t> options = {
            {"VIRTKEY", kAccelVirtKey}, {"NOINVERT", kAccelNoInvert}, {"SHIFT", kAccelShift},
            {"CONTROL", kAccelControl}, {"ALT", kAccelAlt}, {"ASCII", 0},
        };
        AcceleratorTable table;
        expectBegin();
        while (!isEnd(peek())) {
            const Token event = peek();
            std::optional<std::string> text;
            std::uint32_t key = 0;
            if (event.kind == Token::String) text = next().text;
            else key = number();
            expectPunct(',');
            Accelerator a;
            a.command = number();
            bool ascii = false;
            while (acceptPunct(',')) {
                const Token o = next();
                auto it = o.kind == Token::Name ? options.find(o.text) : options.end();
                if (it == options.end()) fail(o, "unknown accelerator option " + o.text);
                a.flags |= it->second;
                ascii = ascii || o.text == "ASCII";
            }
            const bool virtkey = a.flags & kAccelVirtKey;
            if (ascii && virtkey) fail(event, "an accelerator is ASCII or VIRTKEY, not both");
            if (!virtkey && (a.flags & (kAccelShift | kAccelControl))) fail(event, "SHIFT and CONTROL need VIRTKEY");
            if (text) {
                const auto& s = *text;
                const bool control = s.size() == 2 && s[0] == '^';
                if (!(s.size() == 1 || control)) fail(event, "an accelerator key is one character or ^ and a letter");
                if (control) {
                    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(s[1])));
                    if (virtkey || letter < 'A' || letter > 'Z') fail(event, "^ takes a letter and no VIRTKEY");
                    key = static_cast<std::uint32_t>(letter - 'A' + 1);
                } else {
                    key = static_cast<unsigned char>(s[0]);
                    // A virtual key is named by its upper-case letter; 'a' would be VK_NUMPAD1.
                    if (virtkey && std::islower(static_cast<unsigned char>(s[0]))) {
                        fail(event, "a VIRTKEY letter is written in upper case");
                    }
                }
            }
            if (key > 0xFFFF) fail(event, "accelerator key out of range");
            a.key = static_cast<std::uint16_t>(key);
            table.entries.push_back(a);
        }
        next();
        return table;
    }

    ToolbarResource toolbarResource() {
        ToolbarResource toolbar;
        const Token at = peek();
        const std::uint32_t width = number();
        expectPunct(',');
        const std::uint32_t height = number();
        if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) fail(at, "toolbar image size out of range");
        toolbar.image_width = static_cast<std::uint16_t>(width);
        toolbar.image_height = static_cast<std::uint16_t>(height);
        expectBegin();
        while (!isEnd(peek())) {
            const Token t = next();
            if (isName(t, "SEPARATOR")) {
                toolbar.commands.push_back(0);
            } else if (isName(t, "BUTTON")) {
                const Token command = peek();
                const std::uint32_t id = number();
                // 0 marks a separator in the pack, so a button needs another command.
                if (id == 0) fail(command, "a toolbar button needs a command other than 0");
                toolbar.commands.push_back(id);
            } else {
                fail(t, "expected BUTTON or SEPARATOR");
            }
        }
        next();
        return toolbar;
    }

    VersionResource version() {
        VersionResource v;
        auto four = [&](std::uint16_t (&out)[4]) {
            for (int i = 0; i < 4; ++i) {
                if (i > 0) expectPunct(',');
                out[i] = static_cast<std::uint16_t>(number());
            }
        };
        while (!isBegin(peek())) {
            const Token t = next();
            if (isName(t, "FILEVERSION")) four(v.file_version);
            else if (isName(t, "PRODUCTVERSION")) four(v.product_version);
            else if (isName(t, "FILEFLAGSMASK")) v.file_flags_mask = number();
            else if (isName(t, "FILEFLAGS")) v.file_flags = number();
            else if (isName(t, "FILEOS")) v.file_os = number();
            else if (isName(t, "FILETYPE")) v.file_type = number();
            else if (isName(t, "FILESUBTYPE")) v.file_subtype = number();
            else fail(t, "unknown version statement " + t.text);
        }
        versionBlock(v, 0);
        return v;
    }

    void versionBlock(VersionResource& v, int depth) {
        expectBegin();
        while (!isEnd(peek())) {
            const Token t = next();
            if (isName(t, "BLOCK")) {
                expectString();
                if (depth >= 2) fail(t, "version blocks nest too deep");
                versionBlock(v, depth + 1);
            } else if (isName(t, "VALUE")) {
                std::string key = expectString();
                expectPunct(',');
                if (key == "Translation") {
                    v.language = static_cast<std::uint16_t>(number());
                    expectPunct(',');
                    v.code_page = static_cast<std::uint16_t>(number());
                } else {
                    v.strings.emplace_back(std::move(key), expectString());
                }
            } else {
                fail(t, "expected BLOCK or VALUE");
            }
        }
        next();
    }

    std::vector<Token> tokens_;
    std::size_t at_ = 0;
    std::map<std::string, std::string> defines_;
    std::set<std::string> expanding_;
    std::filesystem::path folder_;
    std::vector<std::filesystem::path> include_dirs_;
    ResourcePack pack_;
};

}  // namespace

core::Result<ResourcePack> compileResourceScriptText(std::string_view text, const std::string& name,
                                                     const std::filesystem::path& folder, const ScriptOptions& options) {
    std::map<std::string, std::string> defines;
    Preprocessor pre(options, defines);
    if (auto r = pre.run(text, name, folder, false, 0); !r) return r.error();
    auto tokens = tokenize(pre.lines);
    if (!tokens) return tokens.error();
    try {
        Parser parser(std::move(*tokens), std::move(defines), folder, options.include_dirs);
        return parser.parse();
    } catch (const ParseFailure& failure) {
        return failure.error;
    }
}

core::Result<ResourcePack> compileResourceScript(const std::filesystem::path& script, const ScriptOptions& options) {
    auto text = readText(script);
    if (!text) return text.error();
    return compileResourceScriptText(*text, script.string(), script.parent_path(), options);
}

}  // namespace platform::ui
