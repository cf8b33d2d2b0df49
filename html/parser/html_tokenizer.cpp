/*
 * Turns HTML text into tokens with the state machine of the HTML standard. NextToken clears the
 * caller's token, points Out at it and repeats Consume and Step until a state handler returns
 * true, which means a token has been written. A handler acts on CurrentChar, with Position already
 * past it, and may change State or pass the same character on with ReconsumeIn. State and the
 * names, values and comment text being gathered live in members, because a token is built over
 * many steps. LastStartTagName links a start tag to the end tag that may close its raw text.
 */
#include "html_tokenizer.h"

#include <utility>

#include "zendra_strings.h"
#include "zendra_unicode.h"

namespace zendra {

namespace {

// Negative, so it cannot be mistaken for a code point; U+0000 is real input and is handled apart
// from the end.
constexpr int32_t kEof = -1;
constexpr size_t kLinearDuplicateCheck = 16;

constexpr bool IsWhitespace(int32_t c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
constexpr bool IsAlpha(int32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool IsUpper(int32_t c) {
    return c >= 'A' && c <= 'Z';
}
// Changes ASCII letters and leaves other code points alone, which is how HTML compares tag and
// attribute names.
constexpr int32_t Lower(int32_t c) {
    return IsUpper(c) ? c + ('a' - 'A') : c;
}

// The value must be a code point, not kEof: -1 would pass the ASCII test and add a stray byte.
// That is why handlers deal with the end of input before they append CurrentChar.
void Append(std::string &s, int32_t cp) {
    if (cp < 0x80)
        s += char(cp);
    else
        Utf8AppendChar(s, cp);
}

// U+0000 becomes U+FFFD in names, values, comments and identifiers.
void AppendNonNull(std::string &s, int32_t cp) {
    Append(s, cp == 0 ? kReplacementChar : cp);
}

} // namespace

TZendraTokenizer::TZendraTokenizer(std::string text) : Input(std::move(text)) {}

// ---- Input -------------------------------------------------------------------------------

// CR and CR LF arrive as one LF; malformed UTF-8 as U+FFFD. A leading U+FEFF is text.
void TZendraTokenizer::Consume() {
    // Position stays at the end, so each further call gives kEof again; the handlers rely on this
    // to see the end in whatever state they are.
    if (Position >= Input.size()) {
        CurrentChar = kEof;
        return;
    }
    auto b = static_cast<unsigned char>(Input[Position]);
    // "a\r\nb" is read as 'a', LF, 'b'. As the states get no CR from here, they need to deal with
    // LF alone.
    if (b == '\r') {
        ++Position;
        if (Position < Input.size() && Input[Position] == '\n')
            ++Position;
        CurrentChar = '\n';
    } else if (b < 0x80) {
        ++Position;
        CurrentChar = b;
    } else {
        // Position is not changed here, so moving it past the bytes of the character is left to
        // the decoder.
        CurrentChar = Utf8DecodeChar(Input, Position);
    }
}

// Compares raw bytes from Position on without consuming them; CurrentChar has been read already
// and is not part of the match. Callers move on with Skip after a match.
bool TZendraTokenizer::LookaheadMatches(std::string_view s, bool caseless) const {
    if (Input.size() - Position < s.size())
        return false;
    std::string_view next(Input.data() + Position, s.size());
    return caseless ? SameTextAscii(next, s) : next == s;
}

// ---- Building and emitting ----------------------------------------------------------------

bool TZendraTokenizer::EmitChar(int32_t cp) {
    // The emitters return true so that a handler can end with "return EmitChar(...)" and so stop
    // the loop in NextToken.
    Out->Kind = tkCharacter;
    Out->CodePoint = cp;
    // U+0000 is reported in CodePoint but adds nothing to Data, so a reader of the token has to
    // look at CodePoint to notice it.
    if (cp != 0)
        Append(Out->Data, cp);
    return true;
}

// Puts a whole stretch of plain text into one token. It stops before '<', U+0000, CR and non-ASCII
// bytes, since those need a state change, a replacement or decoding. For "var a<b" Data becomes
// "var a", CodePoint is the first character 'v', and '<' is read in the next step.
bool TZendraTokenizer::EmitRun(int32_t cp) {
    EmitChar(cp);
    size_t end = Position;
    while (end < Input.size()) {
        const auto b = static_cast<unsigned char>(Input[end]);
        if (b >= 0x80 || b == '<' || b == 0 || b == '\r')
            break;
        ++end;
    }
    Out->Data.append(Input, Position, end - Position);
    Position = end;
    return true;
}

// For texts that begin with '<', such as "</" and "<!": CodePoint names the first character while
// Data holds them all.
bool TZendraTokenizer::EmitText(std::string_view text) {
    Out->Kind = tkCharacter;
    Out->CodePoint = '<';
    Out->Data.assign(text);
    return true;
}

// Some named references stand for two code points. Both go into Data as one token, with CodePoint
// holding the first; a negative second means there is just one.
bool TZendraTokenizer::EmitCodePoints(int32_t first, int32_t second) {
    EmitChar(first);
    if (second >= 0)
        Append(Out->Data, second);
    return true;
}

bool TZendraTokenizer::EmitEndOfFile() {
    Out->Kind = tkEndOfFile;
    return true;
}

bool TZendraTokenizer::EmitTag() {
    Out->Kind = IsStartTag ? tkStartTag : tkEndTag;
    // Set for start tags alone, as IsAppropriateEndTag compares a later end tag with the last
    // start tag.
    if (IsStartTag)
        LastStartTagName = TagName;
    Out->Name = TagName;
    Out->SelfClosing = SelfClosing;
    // Swapping hands the list over without copying it. NextToken has emptied the token's own list,
    // so nothing old comes back, and the clear makes sure the next tag starts with none.
    Out->Attributes.swap(Attributes);
    Attributes.clear();
    return true;
}

bool TZendraTokenizer::EmitComment() {
    Out->Kind = tkComment;
    Out->Data.swap(CommentData);
    CommentData.clear();
    // Has to follow the change of Data: at the end of input it switches to tsData, and the end of
    // file is then the next token.
    CheckEndOfInput();
    return true;
}

bool TZendraTokenizer::EmitDoctype() {
    Out->Kind = tkDoctype;
    Out->Name = DoctypeName;
    Out->PublicId = PublicId;
    Out->SystemId = SystemId;
    Out->ForceQuirks = ForceQuirks;
    CheckEndOfInput();
    return true;
}

// A comment or DOCTYPE cut off by the end of the input is followed by end of file.
void TZendraTokenizer::CheckEndOfInput() {
    // Without this the state would remain inside the comment or DOCTYPE, and as Consume keeps
    // giving kEof, each further call would emit the same kind of token again.
    if (CurrentChar == kEof)
        ReconsumeIn(tsData);
}

// Called at the first letter of a tag name, before that letter is added. It also discards what a
// tag that was given up has left in the members, since such a tag does not pass through EmitTag.
void TZendraTokenizer::StartTag(bool isStart) {
    IsStartTag = isStart;
    TagName.clear();
    SelfClosing = false;
    Attributes.clear();
    // The set is filled only for a tag with many attributes; clearing it walks every bucket, and
    // its buckets never shrink, so a used set is dropped whole and an unused one left alone.
    if (!AttributeNames.empty())
        std::unordered_set<std::string>().swap(AttributeNames);
    AttrName.clear();
    AttrValue.clear();
}

void TZendraTokenizer::StartAttribute() {
    AttrName.clear();
    AttrValue.clear();
}

// Commits the attribute being built; an empty name is dropped, and so is a repeated name.
void TZendraTokenizer::FinishAttribute() {
    AsciiLowerCaseInPlace(AttrName);
    if (!AttrName.empty()) {
        bool duplicate;
        // Few attributes are compared one by one; the set comes into use when the list already
        // holds 17, that is, from the 18th attribute on. The first of two equal names wins, so
        // "x=1 x=2" keeps 1.
        if (Attributes.size() <= kLinearDuplicateCheck) {
            duplicate = false;
            for (const TZendraHtmlAttribute &a : Attributes)
                if (a.Name == AttrName) {
                    duplicate = true;
                    break;
                }
        } else {
            // The set is filled from the list the first time it is needed; from then on each
            // insertion both tests the name and records it.
            if (AttributeNames.empty())
                for (const TZendraHtmlAttribute &a : Attributes)
                    AttributeNames.insert(a.Name);
            duplicate = !AttributeNames.insert(AttrName).second;
        }
        if (!duplicate)
            Attributes.push_back({AttrName, AttrValue});
    }
    // The empty name makes a second call harmless. In <a x="1" > the closing quote commits x, and
    // the '>' then passes through StateAfterAttributeName, which calls this method again.
    AttrName.clear();
    AttrValue.clear();
}

// Clears the fields left by an earlier DOCTYPE; it must run before any of them is set for the new
// one, ForceQuirks included.
void TZendraTokenizer::StartDoctype() {
    DoctypeName.clear();
    PublicId.clear();
    SystemId.clear();
    ForceQuirks = HasPublicId = HasSystemId = false;
}

bool TZendraTokenizer::IsAppropriateEndTag() const {
    // The test for empty covers text read before any start tag has been emitted; then no end tag
    // can match.
    return !LastStartTagName.empty() && LastStartTagName == TagName;
}

// Appends the referenced code points, or the ampersand itself when none follows.
void TZendraTokenizer::AppendCharReference(std::string &to, bool inAttribute) {
    int32_t first, second;
    // In an attribute, a name without ';' may be refused because of the character after it; the
    // '&' is then added here and the name follows as ordinary characters.
    ConsumeCharacterReference(inAttribute, first, second);
    if (first < 0) {
        to += '&';
        return;
    }
    Append(to, first);
    if (second >= 0)
        Append(to, second);
}

// ---- The step ---------------------------------------------------------------------------

void TZendraTokenizer::NextToken(TZendraToken &token) {
    // A token may be reused from call to call, so the fields that not all kinds set are cleared
    // first. Kind is left out because each emitter sets it.
    token.Name.clear();
    token.PublicId.clear();
    token.SystemId.clear();
    token.ForceQuirks = false;
    token.SelfClosing = false;
    token.Attributes.clear();
    token.Data.clear();
    token.CodePoint = 0;
    Out = &token;
    for (;;) {
        // Reconsume may have been set in the previous call, for instance when '<' was emitted as
        // text and the character after it still has to be read as data.
        if (Reconsume)
            Reconsume = false;
        else
            Consume();
        if (Step())
            break;
    }
    // Out is valid during this call alone, so the emitters must not be reached except through
    // Step.
    Out = nullptr;
}

// Acts on CurrentChar in the current state; true when a token was emitted.
bool TZendraTokenizer::Step() {
    switch (State) {
    case tsData:
        return StateData();
    case tsRcdata:
        return StateRcdata();
    case tsRawtext:
        return StateRawtext();
    case tsScriptData:
        return StateScriptData();
    case tsPlaintext:
        return StatePlaintext();
    case tsTagOpen:
        return StateTagOpen();
    case tsEndTagOpen:
        return StateEndTagOpen();
    case tsTagName:
        return StateTagName();
    case tsRcdataLessThanSign:
        return StateRcdataLessThanSign();
    case tsRcdataEndTagOpen:
        return StateRcdataEndTagOpen();
    case tsRcdataEndTagName:
        return StateRcdataEndTagName();
    case tsRawtextLessThanSign:
        return StateRawtextLessThanSign();
    case tsRawtextEndTagOpen:
        return StateRawtextEndTagOpen();
    case tsRawtextEndTagName:
        return StateRawtextEndTagName();
    case tsScriptDataLessThanSign:
        return StateScriptDataLessThanSign();
    case tsScriptDataEndTagOpen:
        return StateScriptDataEndTagOpen();
    case tsScriptDataEndTagName:
        return StateScriptDataEndTagName();
    case tsScriptDataEscapeStart:
        return StateScriptDataEscapeStart();
    case tsScriptDataEscapeStartDash:
        return StateScriptDataEscapeStartDash();
    case tsScriptDataEscaped:
        return StateScriptDataEscaped();
    case tsScriptDataEscapedDash:
        return StateScriptDataEscapedDash();
    case tsScriptDataEscapedDashDash:
        return StateScriptDataEscapedDashDash();
    case tsScriptDataEscapedLessThanSign:
        return StateScriptDataEscapedLessThanSign();
    case tsScriptDataEscapedEndTagOpen:
        return StateScriptDataEscapedEndTagOpen();
    case tsScriptDataEscapedEndTagName:
        return StateScriptDataEscapedEndTagName();
    case tsScriptDataDoubleEscapeStart:
        return StateScriptDataDoubleEscapeStart();
    case tsScriptDataDoubleEscaped:
        return StateScriptDataDoubleEscaped();
    case tsScriptDataDoubleEscapedDash:
        return StateScriptDataDoubleEscapedDash();
    case tsScriptDataDoubleEscapedDashDash:
        return StateScriptDataDoubleEscapedDashDash();
    case tsScriptDataDoubleEscapedLessThanSign:
        return StateScriptDataDoubleEscapedLessThanSign();
    case tsScriptDataDoubleEscapeEnd:
        return StateScriptDataDoubleEscapeEnd();
    case tsBeforeAttributeName:
        return StateBeforeAttributeName();
    case tsAttributeName:
        return StateAttributeName();
    case tsAfterAttributeName:
        return StateAfterAttributeName();
    case tsBeforeAttributeValue:
        return StateBeforeAttributeValue();
    case tsAttributeValueDoubleQuoted:
        return StateAttributeValueDoubleQuoted();
    case tsAttributeValueSingleQuoted:
        return StateAttributeValueSingleQuoted();
    case tsAttributeValueUnquoted:
        return StateAttributeValueUnquoted();
    case tsAfterAttributeValueQuoted:
        return StateAfterAttributeValueQuoted();
    case tsSelfClosingStartTag:
        return StateSelfClosingStartTag();
    case tsBogusComment:
        return StateBogusComment();
    case tsMarkupDeclarationOpen:
        return StateMarkupDeclarationOpen();
    case tsCommentStart:
        return StateCommentStart();
    case tsCommentStartDash:
        return StateCommentStartDash();
    case tsComment:
        return StateComment();
    case tsCommentEndDash:
        return StateCommentEndDash();
    case tsCommentEnd:
        return StateCommentEnd();
    case tsCommentEndBang:
        return StateCommentEndBang();
    case tsDoctype:
        return StateDoctype();
    case tsBeforeDoctypeName:
        return StateBeforeDoctypeName();
    case tsDoctypeName:
        return StateDoctypeName();
    case tsAfterDoctypeName:
        return StateAfterDoctypeName();
    case tsAfterDoctypePublicKeyword:
        return StateAfterDoctypePublicKeyword();
    case tsBeforeDoctypePublicIdentifier:
        return StateBeforeDoctypePublicIdentifier();
    case tsDoctypePublicIdentifierDoubleQuoted:
        return StateDoctypePublicIdentifierDoubleQuoted();
    case tsDoctypePublicIdentifierSingleQuoted:
        return StateDoctypePublicIdentifierSingleQuoted();
    case tsAfterDoctypePublicIdentifier:
        return StateAfterDoctypePublicIdentifier();
    case tsBetweenDoctypePublicAndSystemIdentifiers:
        return StateBetweenDoctypePublicAndSystemIdentifiers();
    case tsAfterDoctypeSystemKeyword:
        return StateAfterDoctypeSystemKeyword();
    case tsBeforeDoctypeSystemIdentifier:
        return StateBeforeDoctypeSystemIdentifier();
    case tsDoctypeSystemIdentifierDoubleQuoted:
        return StateDoctypeSystemIdentifierDoubleQuoted();
    case tsDoctypeSystemIdentifierSingleQuoted:
        return StateDoctypeSystemIdentifierSingleQuoted();
    case tsAfterDoctypeSystemIdentifier:
        return StateAfterDoctypeSystemIdentifier();
    case tsBogusDoctype:
        return StateBogusDoctype();
    case tsCdataSection:
        return StateCdataSection();
    // Not a state but the number of them; it leaves the switch and ends in an end-of-file token.
    case tsStateCount:
        break;
    }
    return EmitEndOfFile();
}

// ---- Text states -------------------------------------------------------------------------

bool TZendraTokenizer::StateData() {
    switch (CurrentChar) {
    case '&': {
        int32_t first, second;
        // CurrentChar is the '&' and Position is just past it, as ConsumeCharacterReference
        // expects. If that fails, Position has not moved and the characters after the '&' come as
        // tokens of their own.
        ConsumeCharacterReference(false, first, second);
        return first < 0 ? EmitChar('&') : EmitCodePoints(first, second);
    }
    case '<':
        State = tsTagOpen;
        return false;
    case kEof:
        return EmitEndOfFile();
    // U+0000 passes through here unchanged, while RCDATA, RAWTEXT and script data replace it with
    // U+FFFD; the reader of the tokens decides what to do with it.
    default:
        return EmitChar(CurrentChar);
    }
}

// References are decoded, but no tag is recognised other than the matching end tag. EmitTag is
// reached with the state back at tsData, so a switch to this or another text state has to be made
// after the start tag and before the next call of NextToken.
bool TZendraTokenizer::StateRcdata() {
    switch (CurrentChar) {
    case '&': {
        int32_t first, second;
        ConsumeCharacterReference(false, first, second);
        return first < 0 ? EmitChar('&') : EmitCodePoints(first, second);
    }
    case '<':
        State = tsRcdataLessThanSign;
        return false;
    case 0:
        return EmitChar(kReplacementChar);
    case kEof:
        return EmitEndOfFile();
    default:
        return EmitChar(CurrentChar);
    }
}

// Unlike RCDATA, an '&' has no special meaning here, which allows plain stretches to be taken as
// one token by EmitRun.
bool TZendraTokenizer::StateRawtext() {
    switch (CurrentChar) {
    case '<':
        State = tsRawtextLessThanSign;
        return false;
    case 0:
        return EmitChar(kReplacementChar);
    case kEof:
        return EmitEndOfFile();
    default:
        return EmitRun(CurrentChar);
    }
}

bool TZendraTokenizer::StateScriptData() {
    switch (CurrentChar) {
    case '<':
        State = tsScriptDataLessThanSign;
        return false;
    case 0:
        return EmitChar(kReplacementChar);
    case kEof:
        return EmitEndOfFile();
    default:
        return EmitRun(CurrentChar);
    }
}

// No character leaves this state, '<' included; everything up to the end of the input is text.
bool TZendraTokenizer::StatePlaintext() {
    switch (CurrentChar) {
    case 0:
        return EmitChar(kReplacementChar);
    case kEof:
        return EmitEndOfFile();
    default:
        return EmitChar(CurrentChar);
    }
}

// ---- Tags ------------------------------------------------------------------------------

bool TZendraTokenizer::StateTagOpen() {
    // ReconsumeIn keeps '!' as CurrentChar with Position just past it, which is where the
    // lookahead must begin.
    if (CurrentChar == '!') {
        // The declaration is recognised by looking at the bytes after '!', so nothing is read.
        ReconsumeIn(tsMarkupDeclarationOpen);
        return false;
    }
    if (CurrentChar == '/') {
        State = tsEndTagOpen;
        return false;
    }
    if (IsAlpha(CurrentChar)) {
        StartTag(true);
        ReconsumeIn(tsTagName);
        return false;
    }
    // The '?' is reconsumed and becomes part of the comment: "<?xml>" gives a comment with the
    // text "?xml".
    if (CurrentChar == '?') {
        CommentData.clear();
        ReconsumeIn(tsBogusComment);
        return false;
    }
    // A '<' that starts nothing is text. In "a < b" the '<' is emitted now and the space is read
    // again as data, so neither is lost.
    ReconsumeIn(tsData);
    return EmitChar('<');
}

bool TZendraTokenizer::StateEndTagOpen() {
    if (IsAlpha(CurrentChar)) {
        StartTag(false);
        ReconsumeIn(tsTagName);
        return false;
    }
    // "</>" disappears without a token.
    if (CurrentChar == '>') {
        State = tsData;
        return false;
    }
    // The input ends after "</": both characters are emitted as text and the end is seen again in
    // tsData.
    if (CurrentChar == kEof) {
        ReconsumeIn(tsData);
        return EmitText("</");
    }
    // Anything else after "</" is kept as a comment, with its first character: "</ x>" gives " x".
    CommentData.clear();
    ReconsumeIn(tsBogusComment);
    return false;
}

bool TZendraTokenizer::StateTagName() {
    int32_t c = CurrentChar;
    if (IsWhitespace(c)) {
        State = tsBeforeAttributeName;
        return false;
    }
    switch (c) {
    case '/':
        State = tsSelfClosingStartTag;
        return false;
    case '>':
        State = tsData;
        return EmitTag();
    // A tag cut off by the end of the input is dropped; the name gathered so far is not emitted.
    // The attribute states do the same.
    case kEof:
        return EmitEndOfFile();
    default:
        AppendNonNull(TagName, Lower(c));
        return false;
    }
}

// ---- RCDATA, RAWTEXT and script data end tags ------------------------------------------------

// '<' in a text state: "</" may start an end tag, anything else is text.
bool TZendraTokenizer::TextLessThanSign(TZendraTokenizerState endTagOpen, TZendraTokenizerState text) {
    // Shared by the text modes, which pass in their own states. TempBuffer is emptied here and
    // collects the letters of the possible end tag from now on, so that they can be given back as
    // text.
    if (CurrentChar == '/') {
        TempBuffer.clear();
        State = endTagOpen;
        return false;
    }
    ReconsumeIn(text);
    return EmitChar('<');
}

// StartTag(false) prepares a tag that may still turn out to be text; in that case nothing but
// TagName has been filled, and the next StartTag clears it.
bool TZendraTokenizer::TextEndTagOpen(TZendraTokenizerState endTagName, TZendraTokenizerState text) {
    if (IsAlpha(CurrentChar)) {
        StartTag(false);
        ReconsumeIn(endTagName);
        return false;
    }
    ReconsumeIn(text);
    return EmitText("</");
}

// Only the end tag of the element that opened the text ends it; anything else is text.
bool TZendraTokenizer::TextEndTagName(TZendraTokenizerState text) {
    int32_t c = CurrentChar;
    if (IsAlpha(c)) {
        // The name is kept twice: in lower case for the comparison with the last start tag, and as
        // written for the text to emit if it does not match.
        TagName += char(Lower(c));
        TempBuffer += char(c);
        return false;
    }
    // Inside a title element "</Title>" matches and ends the text, while "</b>" falls through to
    // the text below. After white space or '/' the usual attribute states take over and finish the
    // end tag.
    if (IsAppropriateEndTag()) {
        if (IsWhitespace(c)) {
            State = tsBeforeAttributeName;
            return false;
        }
        if (c == '/') {
            State = tsSelfClosingStartTag;
            return false;
        }
        if (c == '>') {
            State = tsData;
            return EmitTag();
        }
    }
    // For "</b>" inside a title this emits "</b" as one token, and the '>' is read again in the
    // text state.
    ReconsumeIn(text);
    Out->Kind = tkCharacter;
    Out->CodePoint = '<';
    Out->Data = "</";
    Out->Data += TempBuffer;
    return true;
}

// Each text mode has its own three states, so that State alone tells which kind of text to return
// to when the end tag does not match.
bool TZendraTokenizer::StateRcdataLessThanSign() {
    return TextLessThanSign(tsRcdataEndTagOpen, tsRcdata);
}
bool TZendraTokenizer::StateRcdataEndTagOpen() {
    return TextEndTagOpen(tsRcdataEndTagName, tsRcdata);
}
bool TZendraTokenizer::StateRcdataEndTagName() {
    return TextEndTagName(tsRcdata);
}

bool TZendraTokenizer::StateRawtextLessThanSign() {
    return TextLessThanSign(tsRawtextEndTagOpen, tsRawtext);
}
bool TZendraTokenizer::StateRawtextEndTagOpen() {
    return TextEndTagOpen(tsRawtextEndTagName, tsRawtext);
}
bool TZendraTokenizer::StateRawtextEndTagName() {
    return TextEndTagName(tsRawtext);
}

// ---- Script data and its escapes --------------------------------------------------------

bool TZendraTokenizer::StateScriptDataLessThanSign() {
    // "<!" is plain script text and is emitted at once; two dashes must follow directly for the
    // escaped part to begin, otherwise reading goes on as ordinary script data.
    if (CurrentChar == '!') {
        State = tsScriptDataEscapeStart;
        return EmitText("<!");
    }
    return TextLessThanSign(tsScriptDataEndTagOpen, tsScriptData);
}
bool TZendraTokenizer::StateScriptDataEndTagOpen() {
    return TextEndTagOpen(tsScriptDataEndTagName, tsScriptData);
}
bool TZendraTokenizer::StateScriptDataEndTagName() {
    return TextEndTagName(tsScriptData);
}

bool TZendraTokenizer::StateScriptDataEscapeStart() {
    if (CurrentChar == '-') {
        State = tsScriptDataEscapeStartDash;
        return EmitChar('-');
    }
    ReconsumeIn(tsScriptData);
    return false;
}

bool TZendraTokenizer::StateScriptDataEscapeStartDash() {
    if (CurrentChar == '-') {
        // Goes to the state that has already seen two dashes, so in "<!-->" the '>' ends the
        // escaped part again straight away.
        State = tsScriptDataEscapedDashDash;
        return EmitChar('-');
    }
    ReconsumeIn(tsScriptData);
    return false;
}

bool TZendraTokenizer::StateScriptDataEscaped() {
    switch (CurrentChar) {
    case '-':
        State = tsScriptDataEscapedDash;
        return EmitChar('-');
    // The '<' is held back because the next character decides how it is emitted: alone, as part of
    // "</", or not at all when an end tag closes the script.
    case '<':
        State = tsScriptDataEscapedLessThanSign;
        return false;
    case 0:
        return EmitChar(kReplacementChar);
    case kEof:
        return EmitEndOfFile();
    default:
        return EmitChar(CurrentChar);
    }
}

// Counts the dashes of a possible "-->". Any character other than '-' or '<' breaks the run and
// returns to the escaped state.
bool TZendraTokenizer::StateScriptDataEscapedDash() {
    switch (CurrentChar) {
    case '-':
        State = tsScriptDataEscapedDashDash;
        return EmitChar('-');
    case '<':
        State = tsScriptDataEscapedLessThanSign;
        return false;
    case 0:
        State = tsScriptDataEscaped;
        return EmitChar(kReplacementChar);
    case kEof:
        return EmitEndOfFile();
    default:
        State = tsScriptDataEscaped;
        return EmitChar(CurrentChar);
    }
}

bool TZendraTokenizer::StateScriptDataEscapedDashDash() {
    switch (CurrentChar) {
    // More dashes stay in this state, so "--->" ends the escaped part as well as "-->".
    case '-':
        return EmitChar('-');
    case '<':
        State = tsScriptDataEscapedLessThanSign;
        return false;
    case '>':
        State = tsScriptData;
        return EmitChar('>');
    case 0:
        State = tsScriptDataEscaped;
        return EmitChar(kReplacementChar);
    case kEof:
        return EmitEndOfFile();
    default:
        State = tsScriptDataEscaped;
        return EmitChar(CurrentChar);
    }
}

bool TZendraTokenizer::StateScriptDataEscapedLessThanSign() {
    // A letter after '<' may begin "<script". TempBuffer is emptied before the letter is
    // reconsumed, so that it holds the whole name when DoubleEscapeBoundary compares it.
    if (IsAlpha(CurrentChar)) {
        TempBuffer.clear();
        ReconsumeIn(tsScriptDataDoubleEscapeStart);
        return EmitChar('<');
    }
    return TextLessThanSign(tsScriptDataEscapedEndTagOpen, tsScriptDataEscaped);
}
bool TZendraTokenizer::StateScriptDataEscapedEndTagOpen() {
    return TextEndTagOpen(tsScriptDataEscapedEndTagName, tsScriptDataEscaped);
}
bool TZendraTokenizer::StateScriptDataEscapedEndTagName() {
    return TextEndTagName(tsScriptDataEscaped);
}

// Whitespace, '/' or '>' after a run of letters: "script" switches, anything else does not.
bool TZendraTokenizer::DoubleEscapeBoundary(TZendraTokenizerState onScript, TZendraTokenizerState otherwise) {
    int32_t c = CurrentChar;
    if (IsWhitespace(c) || c == '/' || c == '>') {
        // For "<!--<script>" this enters the double escaped state, in which "</script>" leads back
        // to the escaped state instead of closing the element. The boundary character is emitted
        // in either case.
        State = SameAsLowerPattern(TempBuffer, "script") ? onScript : otherwise;
        return EmitChar(c);
    }
    if (IsAlpha(c)) {
        // The letters are script text whatever the name turns out to be, so each is emitted at
        // once and also kept for the comparison.
        TempBuffer += char(c);
        return EmitChar(c);
    }
    ReconsumeIn(otherwise);
    return false;
}

bool TZendraTokenizer::StateScriptDataDoubleEscapeStart() {
    return DoubleEscapeBoundary(tsScriptDataDoubleEscaped, tsScriptDataEscaped);
}

bool TZendraTokenizer::StateScriptDataDoubleEscaped() {
    switch (CurrentChar) {
    case '-':
        State = tsScriptDataDoubleEscapedDash;
        return EmitChar('-');
    // No tag can begin in this state, so unlike in the escaped one the '<' is emitted right away;
    // the next state just looks for a '/'.
    case '<':
        State = tsScriptDataDoubleEscapedLessThanSign;
        return EmitChar('<');
    case 0:
        return EmitChar(kReplacementChar);
    case kEof:
        return EmitEndOfFile();
    default:
        return EmitChar(CurrentChar);
    }
}

bool TZendraTokenizer::StateScriptDataDoubleEscapedDash() {
    switch (CurrentChar) {
    case '-':
        State = tsScriptDataDoubleEscapedDashDash;
        return EmitChar('-');
    case '<':
        State = tsScriptDataDoubleEscapedLessThanSign;
        return EmitChar('<');
    case 0:
        State = tsScriptDataDoubleEscaped;
        return EmitChar(kReplacementChar);
    case kEof:
        return EmitEndOfFile();
    default:
        State = tsScriptDataDoubleEscaped;
        return EmitChar(CurrentChar);
    }
}

bool TZendraTokenizer::StateScriptDataDoubleEscapedDashDash() {
    switch (CurrentChar) {
    case '-':
        return EmitChar('-');
    case '<':
        State = tsScriptDataDoubleEscapedLessThanSign;
        return EmitChar('<');
    case '>':
        // "-->" leaves both levels of escaping in one step, so a following "</script>" closes the
        // element again.
        State = tsScriptData;
        return EmitChar('>');
    case 0:
        State = tsScriptDataDoubleEscaped;
        return EmitChar(kReplacementChar);
    case kEof:
        return EmitEndOfFile();
    default:
        State = tsScriptDataDoubleEscaped;
        return EmitChar(CurrentChar);
    }
}

bool TZendraTokenizer::StateScriptDataDoubleEscapedLessThanSign() {
    if (CurrentChar == '/') {
        // The name after "</" is collected afresh, to be compared with "script" in the next state.
        TempBuffer.clear();
        State = tsScriptDataDoubleEscapeEnd;
        return EmitChar('/');
    }
    ReconsumeIn(tsScriptDataDoubleEscaped);
    return false;
}

bool TZendraTokenizer::StateScriptDataDoubleEscapeEnd() {
    // The same test as at the start with the targets swapped: "script" goes back one level and any
    // other name stays double escaped.
    return DoubleEscapeBoundary(tsScriptDataEscaped, tsScriptDataDoubleEscaped);
}

// ---- Attributes ------------------------------------------------------------------------

bool TZendraTokenizer::StateBeforeAttributeName() {
    int32_t c = CurrentChar;
    if (IsWhitespace(c))
        return false;
    // AttrName is empty whenever this state is entered, so StateAfterAttributeName commits nothing
    // and just ends the tag, looks for "/>" or reports the end of the file.
    if (c == '/' || c == '>' || c == kEof) {
        ReconsumeIn(tsAfterAttributeName);
        return false;
    }
    StartAttribute();
    // An '=' where a name should begin is taken as its first character: <a =x> has an attribute
    // named "=x".
    if (c == '=') {
        AttrName.assign(1, '=');
        State = tsAttributeName;
        return false;
    }
    ReconsumeIn(tsAttributeName);
    return false;
}

bool TZendraTokenizer::StateAttributeName() {
    int32_t c = CurrentChar;
    if (IsWhitespace(c) || c == '/' || c == '>' || c == kEof) {
        AsciiLowerCaseInPlace(AttrName);
        ReconsumeIn(tsAfterAttributeName);
        return false;
    }
    if (c == '=') {
        AsciiLowerCaseInPlace(AttrName);
        State = tsBeforeAttributeValue;
        return false;
    }
    AppendNonNull(AttrName, Lower(c));
    return false;
}

bool TZendraTokenizer::StateAfterAttributeName() {
    // The attribute is not committed yet, because an '=' may still come after white space, as in
    // <a x = 1>. Once another character shows that no value follows, it is committed with an empty
    // one.
    int32_t c = CurrentChar;
    if (IsWhitespace(c))
        return false;
    switch (c) {
    case '/':
        FinishAttribute();
        State = tsSelfClosingStartTag;
        return false;
    case '=':
        State = tsBeforeAttributeValue;
        return false;
    case '>':
        FinishAttribute();
        State = tsData;
        return EmitTag();
    case kEof:
        FinishAttribute();
        return EmitEndOfFile();
    default:
        // In <a x y> the 'y' shows that x has no value; x must be committed before the name is
        // cleared for y.
        FinishAttribute();
        StartAttribute();
        ReconsumeIn(tsAttributeName);
        return false;
    }
}

bool TZendraTokenizer::StateBeforeAttributeValue() {
    int32_t c = CurrentChar;
    if (IsWhitespace(c))
        return false;
    switch (c) {
    case '"':
        State = tsAttributeValueDoubleQuoted;
        return false;
    case '\'':
        State = tsAttributeValueSingleQuoted;
        return false;
    // <a x=> ends the tag with an empty value for x.
    case '>':
        FinishAttribute();
        State = tsData;
        return EmitTag();
    // The end of the input comes this way too and is dealt with by the unquoted state.
    default:
        ReconsumeIn(tsAttributeValueUnquoted);
        return false;
    }
}

bool TZendraTokenizer::StateAttributeValueDoubleQuoted() {
    switch (CurrentChar) {
    case '"':
        // Committed at the closing quote, so an empty value as in x="" counts as well. At the end
        // of the input the value is left uncommitted, as the tag is dropped anyway.
        FinishAttribute();
        State = tsAfterAttributeValueQuoted;
        return false;
    case '&':
        AppendCharReference(AttrValue, true);
        return false;
    case kEof:
        return EmitEndOfFile();
    default:
        AppendNonNull(AttrValue, CurrentChar);
        return false;
    }
}

bool TZendraTokenizer::StateAttributeValueSingleQuoted() {
    // As with double quotes, except that '"' is an ordinary character here and '\'' ends the
    // value.
    switch (CurrentChar) {
    case '\'':
        FinishAttribute();
        State = tsAfterAttributeValueQuoted;
        return false;
    case '&':
        AppendCharReference(AttrValue, true);
        return false;
    case kEof:
        return EmitEndOfFile();
    default:
        AppendNonNull(AttrValue, CurrentChar);
        return false;
    }
}

bool TZendraTokenizer::StateAttributeValueUnquoted() {
    // A '/' has no case of its own and belongs to the value: <a href=x/> gives "x/", and the tag
    // is not self-closing.
    int32_t c = CurrentChar;
    if (IsWhitespace(c)) {
        FinishAttribute();
        State = tsBeforeAttributeName;
        return false;
    }
    switch (c) {
    case '&':
        AppendCharReference(AttrValue, true);
        return false;
    case '>':
        FinishAttribute();
        State = tsData;
        return EmitTag();
    case kEof:
        FinishAttribute();
        return EmitEndOfFile();
    default:
        AppendNonNull(AttrValue, c);
        return false;
    }
}

bool TZendraTokenizer::StateAfterAttributeValueQuoted() {
    int32_t c = CurrentChar;
    if (IsWhitespace(c)) {
        State = tsBeforeAttributeName;
        return false;
    }
    switch (c) {
    case '/':
        State = tsSelfClosingStartTag;
        return false;
    case '>':
        State = tsData;
        return EmitTag();
    case kEof:
        return EmitEndOfFile();
    // In <a x="1"y="2"> the space is absent; the 'y' is reconsumed and begins the next attribute.
    default:
        ReconsumeIn(tsBeforeAttributeName);
        return false;
    }
}

bool TZendraTokenizer::StateSelfClosingStartTag() {
    switch (CurrentChar) {
    case '>':
        SelfClosing = true;
        State = tsData;
        return EmitTag();
    case kEof:
        return EmitEndOfFile();
    // A '/' counts just when '>' follows directly; in <a / b> it is ignored and b is read as an
    // attribute.
    default:
        ReconsumeIn(tsBeforeAttributeName);
        return false;
    }
}

// ---- Comments ----------------------------------------------------------------------------

bool TZendraTokenizer::StateBogusComment() {
    // Ends at the first '>', whatever dashes come before it.
    switch (CurrentChar) {
    case '>':
        State = tsData;
        return EmitComment();
    case kEof:
        return EmitComment();
    default:
        AppendNonNull(CommentData, CurrentChar);
        return false;
    }
}

bool TZendraTokenizer::StateMarkupDeclarationOpen() {
    CommentData.clear();
    // CurrentChar is still the '!', so the match starts right after it. "--" and "[CDATA[" must
    // match exactly, "DOCTYPE" in any case, and CDATA needs CdataAllowed as well.
    if (LookaheadMatches("--", false)) {
        Skip(2);
        State = tsCommentStart;
    } else if (LookaheadMatches("DOCTYPE", true)) {
        Skip(7);
        State = tsDoctype;
    } else if (CdataAllowed && LookaheadMatches("[CDATA[", false)) {
        Skip(7);
        State = tsCdataSection;
    } else {
        // A change of State without reconsuming drops the '!': "<!x>" gives a comment with the
        // text "x".
        State = tsBogusComment;
    }
    return false;
}

bool TZendraTokenizer::StateCommentStart() {
    switch (CurrentChar) {
    case '-':
        State = tsCommentStartDash;
        return false;
    // "<!-->" is a complete, empty comment; the state after one more dash accepts "<!--->" in the
    // same way.
    case '>':
        State = tsData;
        return EmitComment();
    case kEof:
        return EmitComment();
    default:
        AppendNonNull(CommentData, CurrentChar);
        State = tsComment;
        return false;
    }
}

// Where a dash run turns out not to end the comment, the run and the character itself are text;
// U+0000 reaching this step stays U+0000.
bool TZendraTokenizer::StateCommentStartDash() {
    switch (CurrentChar) {
    case '-':
        State = tsCommentEnd;
        return false;
    case '>':
        State = tsData;
        return EmitComment();
    case kEof:
        return EmitComment();
    default:
        CommentData += '-';
        Append(CommentData, CurrentChar);
        State = tsComment;
        return false;
    }
}

bool TZendraTokenizer::StateComment() {
    switch (CurrentChar) {
    // The dash is not added yet, as it may belong to the closing "-->"; the states that follow put
    // it back if it does not.
    case '-':
        State = tsCommentEndDash;
        return false;
    case kEof:
        return EmitComment();
    default:
        AppendNonNull(CommentData, CurrentChar);
        return false;
    }
}

bool TZendraTokenizer::StateCommentEndDash() {
    switch (CurrentChar) {
    case '-':
        State = tsCommentEnd;
        return false;
    case kEof:
        return EmitComment();
    default:
        // In "a-b" the dash held back is added here, before the 'b'.
        CommentData += '-';
        Append(CommentData, CurrentChar);
        State = tsComment;
        return false;
    }
}

bool TZendraTokenizer::StateCommentEnd() {
    switch (CurrentChar) {
    case '>':
        State = tsData;
        return EmitComment();
    case '!':
        State = tsCommentEndBang;
        return false;
    case '-':
        // In "<!--a--->" the third dash shows that the first one was text, so one is added while
        // two stay pending; the comment becomes "a-".
        CommentData += '-';
        return false;
    // Dashes still pending are dropped at the end of the input: "<!--a--" gives "a".
    case kEof:
        return EmitComment();
    default:
        CommentData += "--";
        Append(CommentData, CurrentChar);
        State = tsComment;
        return false;
    }
}

bool TZendraTokenizer::StateCommentEndBang() {
    switch (CurrentChar) {
    case '-':
        // The "--!" turned out to be text, but the new dash may begin another ending, so it is
        // kept pending and not added.
        CommentData += "--!";
        State = tsCommentEndDash;
        return false;
    // "--!>" closes a comment just as "-->" does, and the '!' does not become part of it.
    case '>':
        State = tsData;
        return EmitComment();
    case kEof:
        return EmitComment();
    default:
        CommentData += "--!";
        Append(CommentData, CurrentChar);
        State = tsComment;
        return false;
    }
}

// ---- DOCTYPE -----------------------------------------------------------------------------

bool TZendraTokenizer::StateDoctype() {
    if (IsWhitespace(CurrentChar)) {
        State = tsBeforeDoctypeName;
        return false;
    }
    if (CurrentChar == kEof) {
        StartDoctype();
        ForceQuirks = true;
        return EmitDoctype();
    }
    // "<!DOCTYPEhtml>" is accepted without the space; the 'h' becomes the first letter of the
    // name.
    ReconsumeIn(tsBeforeDoctypeName);
    return false;
}

bool TZendraTokenizer::StateBeforeDoctypeName() {
    int32_t c = CurrentChar;
    if (IsWhitespace(c))
        return false;
    // Runs at the first character that is not white space, so the fields are fresh before
    // ForceQuirks or the name is set.
    StartDoctype();
    if (c == '>' || c == kEof) {
        ForceQuirks = true;
        // At the end of the input State is left alone here, because EmitDoctype switches to tsData
        // itself through CheckEndOfInput.
        if (c == '>')
            State = tsData;
        return EmitDoctype();
    }
    AppendNonNull(DoctypeName, Lower(c));
    State = tsDoctypeName;
    return false;
}

bool TZendraTokenizer::StateDoctypeName() {
    int32_t c = CurrentChar;
    if (IsWhitespace(c)) {
        State = tsAfterDoctypeName;
        return false;
    }
    switch (c) {
    case '>':
        State = tsData;
        return EmitDoctype();
    case kEof:
        ForceQuirks = true;
        return EmitDoctype();
    default:
        AppendNonNull(DoctypeName, Lower(c));
        return false;
    }
}

bool TZendraTokenizer::StateAfterDoctypeName() {
    int32_t c = CurrentChar;
    if (IsWhitespace(c))
        return false;
    if (c == '>') {
        State = tsData;
        return EmitDoctype();
    }
    if (c == kEof) {
        ForceQuirks = true;
        return EmitDoctype();
    }
    // CurrentChar already holds the first letter, so just the other five are looked up and
    // skipped.
    if ((c == 'p' || c == 'P') && LookaheadMatches("UBLIC", true)) {
        Skip(5);
        State = tsAfterDoctypePublicKeyword;
    } else if ((c == 's' || c == 'S') && LookaheadMatches("YSTEM", true)) {
        Skip(5);
        State = tsAfterDoctypeSystemKeyword;
    } else {
        // With any other word, as in "<!DOCTYPE html foo>", the token asks for quirks mode and the
        // rest up to '>' is ignored.
        ForceQuirks = true;
        ReconsumeIn(tsBogusDoctype);
    }
    return false;
}

// A quote opens an identifier; '>' and the end of input end the DOCTYPE early; anything else
// makes it bogus.
bool TZendraTokenizer::DoctypeIdentifierQuote(bool isPublic, int32_t c) {
    if (c == '"' || c == '\'') {
        if (isPublic) {
            PublicId.clear();
            HasPublicId = true;
            State = c == '"' ? tsDoctypePublicIdentifierDoubleQuoted : tsDoctypePublicIdentifierSingleQuoted;
        } else {
            SystemId.clear();
            HasSystemId = true;
            State = c == '"' ? tsDoctypeSystemIdentifierDoubleQuoted : tsDoctypeSystemIdentifierSingleQuoted;
        }
        return false;
    }
    // From here on no quote was found where an identifier is required, so the DOCTYPE forces
    // quirks mode however it ends.
    ForceQuirks = true;
    if (c == '>') {
        State = tsData;
        return EmitDoctype();
    }
    if (c == kEof)
        return EmitDoctype();
    ReconsumeIn(tsBogusDoctype);
    return false;
}

// Reads one character of a quoted identifier; the caller chooses which string to fill, which quote
// closes it and which state follows.
bool TZendraTokenizer::DoctypeIdentifier(std::string &id, int32_t quote, TZendraTokenizerState after) {
    int32_t c = CurrentChar;
    if (c == quote) {
        State = after;
        return false;
    }
    // A '>' ends the DOCTYPE even inside the quotes: for PUBLIC "abc> the identifier is "abc" and
    // ForceQuirks is set.
    if (c == '>' || c == kEof) {
        ForceQuirks = true;
        if (c == '>')
            State = tsData;
        return EmitDoctype();
    }
    AppendNonNull(id, c);
    return false;
}

bool TZendraTokenizer::StateAfterDoctypePublicKeyword() {
    // White space between keyword and quote is optional: without it the quote goes to
    // DoctypeIdentifierQuote directly, with the same result.
    if (IsWhitespace(CurrentChar)) {
        State = tsBeforeDoctypePublicIdentifier;
        return false;
    }
    return DoctypeIdentifierQuote(true, CurrentChar);
}

bool TZendraTokenizer::StateBeforeDoctypePublicIdentifier() {
    if (IsWhitespace(CurrentChar))
        return false;
    return DoctypeIdentifierQuote(true, CurrentChar);
}

bool TZendraTokenizer::StateDoctypePublicIdentifierDoubleQuoted() {
    return DoctypeIdentifier(PublicId, '"', tsAfterDoctypePublicIdentifier);
}

bool TZendraTokenizer::StateDoctypePublicIdentifierSingleQuoted() {
    return DoctypeIdentifier(PublicId, '\'', tsAfterDoctypePublicIdentifier);
}

bool TZendraTokenizer::StateAfterDoctypePublicIdentifier() {
    if (IsWhitespace(CurrentChar)) {
        State = tsBetweenDoctypePublicAndSystemIdentifiers;
        return false;
    }
    // A public identifier without a system one is a complete DOCTYPE here, so ForceQuirks stays as
    // it is. After the SYSTEM keyword a '>' does set it.
    if (CurrentChar == '>') {
        State = tsData;
        return EmitDoctype();
    }
    return DoctypeIdentifierQuote(false, CurrentChar);
}

bool TZendraTokenizer::StateBetweenDoctypePublicAndSystemIdentifiers() {
    if (IsWhitespace(CurrentChar))
        return false;
    if (CurrentChar == '>') {
        State = tsData;
        return EmitDoctype();
    }
    // Any other character means a system identifier is expected, so without a quote
    // DoctypeIdentifierQuote sets ForceQuirks.
    return DoctypeIdentifierQuote(false, CurrentChar);
}

bool TZendraTokenizer::StateAfterDoctypeSystemKeyword() {
    if (IsWhitespace(CurrentChar)) {
        State = tsBeforeDoctypeSystemIdentifier;
        return false;
    }
    return DoctypeIdentifierQuote(false, CurrentChar);
}

bool TZendraTokenizer::StateBeforeDoctypeSystemIdentifier() {
    if (IsWhitespace(CurrentChar))
        return false;
    return DoctypeIdentifierQuote(false, CurrentChar);
}

bool TZendraTokenizer::StateDoctypeSystemIdentifierDoubleQuoted() {
    return DoctypeIdentifier(SystemId, '"', tsAfterDoctypeSystemIdentifier);
}

bool TZendraTokenizer::StateDoctypeSystemIdentifierSingleQuoted() {
    return DoctypeIdentifier(SystemId, '\'', tsAfterDoctypeSystemIdentifier);
}

bool TZendraTokenizer::StateAfterDoctypeSystemIdentifier() {
    int32_t c = CurrentChar;
    if (IsWhitespace(c))
        return false;
    if (c == '>') {
        State = tsData;
        return EmitDoctype();
    }
    if (c == kEof) {
        ForceQuirks = true;
        return EmitDoctype();
    }
    // Extra text after a full system identifier is skipped without setting ForceQuirks, unlike a
    // bad word after the name.
    ReconsumeIn(tsBogusDoctype);
    return false;
}

bool TZendraTokenizer::StateBogusDoctype() {
    // Skips to the '>' and then emits the name, identifiers and ForceQuirks gathered before.
    if (CurrentChar == '>') {
        State = tsData;
        return EmitDoctype();
    }
    if (CurrentChar == kEof)
        return EmitDoctype();
    return false;
}

// ---- CDATA -------------------------------------------------------------------------------

bool TZendraTokenizer::StateCdataSection() {
    if (CurrentChar == kEof) {
        State = tsData;
        return EmitEndOfFile();
    }
    // CurrentChar is the first ']' of "]]>". In "]]]>" the first one does not match and is emitted
    // as text, then the remaining three end the section.
    if (CurrentChar == ']' && LookaheadMatches("]>", false)) {
        Skip(2);
        State = tsData;
        return false;
    }
    // Neither '&' nor '<' is special here, and U+0000 passes through unchanged, as in StateData.
    return EmitChar(CurrentChar);
}

} // namespace zendra
