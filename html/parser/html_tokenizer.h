// The HTML tokenizer: turns UTF-8 text into the tokens of the HTML Standard's tokenization stage,
// one token per call. It records no parse errors; every input yields tokens and ends with
// end-of-file tokens. The tree builder steers it by switching the state for raw-text elements
// and by telling it whether a CDATA section may open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zendra {

enum TZendraTokenKind : uint8_t {
    tkDoctype = 0,
    tkStartTag = 1,
    tkEndTag = 2,
    tkComment = 3,
    tkCharacter = 4,
    tkEndOfFile = 5
};

struct TZendraHtmlAttribute {
    std::string Name;  // ASCII lower-cased
    std::string Value; // as written, character references replaced
};

struct TZendraToken {
    TZendraTokenKind Kind = tkEndOfFile;
    std::string Name;               // tag name or DOCTYPE name, lower-cased
    std::string PublicId, SystemId; // absent and empty identifiers are both empty
    bool ForceQuirks = false;
    bool SelfClosing = false;
    std::vector<TZendraHtmlAttribute> Attributes; // in source order, first of a name wins
    // Comment text, or the UTF-8 text of a character token: normally one code point; two for a
    // reference that yields two; "</", "<!" or "</" + buffered name for the less-than states;
    // empty for U+0000.
    std::string Data;
    int32_t CodePoint = 0; // the (first) code point of a character token
};

// The states, numbered in the Standard's order; the comment less-than-sign states, the CDATA
// bracket and end states and the character-reference states are folded into their neighbours.
enum TZendraTokenizerState : uint8_t {
    tsData,
    tsRcdata,
    tsRawtext,
    tsScriptData,
    tsPlaintext,
    tsTagOpen,
    tsEndTagOpen,
    tsTagName,
    tsRcdataLessThanSign,
    tsRcdataEndTagOpen,
    tsRcdataEndTagName,
    tsRawtextLessThanSign,
    tsRawtextEndTagOpen,
    tsRawtextEndTagName,
    tsScriptDataLessThanSign,
    tsScriptDataEndTagOpen,
    tsScriptDataEndTagName,
    tsScriptDataEscapeStart,
    tsScriptDataEscapeStartDash,
    tsScriptDataEscaped,
    tsScriptDataEscapedDash,
    tsScriptDataEscapedDashDash,
    tsScriptDataEscapedLessThanSign,
    tsScriptDataEscapedEndTagOpen,
    tsScriptDataEscapedEndTagName,
    tsScriptDataDoubleEscapeStart,
    tsScriptDataDoubleEscaped,
    tsScriptDataDoubleEscapedDash,
    tsScriptDataDoubleEscapedDashDash,
    tsScriptDataDoubleEscapedLessThanSign,
    tsScriptDataDoubleEscapeEnd,
    tsBeforeAttributeName,
    tsAttributeName,
    tsAfterAttributeName,
    tsBeforeAttributeValue,
    tsAttributeValueDoubleQuoted,
    tsAttributeValueSingleQuoted,
    tsAttributeValueUnquoted,
    tsAfterAttributeValueQuoted,
    tsSelfClosingStartTag,
    tsBogusComment,
    tsMarkupDeclarationOpen,
    tsCommentStart,
    tsCommentStartDash,
    tsComment,
    tsCommentEndDash,
    tsCommentEnd,
    tsCommentEndBang,
    tsDoctype,
    tsBeforeDoctypeName,
    tsDoctypeName,
    tsAfterDoctypeName,
    tsAfterDoctypePublicKeyword,
    tsBeforeDoctypePublicIdentifier,
    tsDoctypePublicIdentifierDoubleQuoted,
    tsDoctypePublicIdentifierSingleQuoted,
    tsAfterDoctypePublicIdentifier,
    tsBetweenDoctypePublicAndSystemIdentifiers,
    tsAfterDoctypeSystemKeyword,
    tsBeforeDoctypeSystemIdentifier,
    tsDoctypeSystemIdentifierDoubleQuoted,
    tsDoctypeSystemIdentifierSingleQuoted,
    tsAfterDoctypeSystemIdentifier,
    tsBogusDoctype,
    tsCdataSection,
    tsStateCount
};
static_assert(tsCdataSection == 64);

class TZendraTokenizer {
public:
    // The whole text; moved in, not copied further.
    explicit TZendraTokenizer(std::string text);

    // Runs the state machine until one token is emitted. After the end of the input every call
    // yields an end-of-file token.
    void NextToken(TZendraToken &token);
    // The tree builder uses RCDATA, RAWTEXT, script data and PLAINTEXT.
    void SetState(TZendraTokenizerState state) { State = state; }
    void SetCdataAllowed(bool allowed) { CdataAllowed = allowed; }
    // For starting inside an element whose start tag this tokenizer did not see.
    void SetLastStartTagName(std::string_view name) { LastStartTagName = name; }

    // With the ampersand consumed: first = -1 when no reference follows (nothing consumed);
    // otherwise one or two code points (second = -1 when one) and the reference consumed.
    void ConsumeCharacterReference(bool inAttribute, int32_t &first, int32_t &second);

private:
    // Input.
    void Consume();
    bool LookaheadMatches(std::string_view s, bool caseless) const;
    void Skip(size_t n) { Position += n; }
    void ReconsumeIn(TZendraTokenizerState state) { State = state, Reconsume = true; }

    // Building and emitting tokens; the Emit helpers return true so that a step can return them.
    bool EmitChar(int32_t cp);
    // The character and the plain ASCII that follows it up to the next '<', NUL, CR or other
    // byte that needs a state of its own, as one character token: raw text and script data are
    // emitted in runs rather than a token a character.
    bool EmitRun(int32_t cp);
    bool EmitText(std::string_view text); // a multi-character token led by '<'
    bool EmitCodePoints(int32_t first, int32_t second);
    bool EmitEndOfFile();
    bool EmitTag();
    bool EmitComment();
    bool EmitDoctype();
    void CheckEndOfInput();
    void StartTag(bool isStart);
    void StartAttribute();
    void FinishAttribute();
    void StartDoctype();
    bool IsAppropriateEndTag() const;
    void AppendToAttrValue(int32_t cp);
    void AppendCharReference(std::string &to, bool inAttribute);

    // Shared shapes of the text and end-tag states.
    bool TextLessThanSign(TZendraTokenizerState endTagOpen, TZendraTokenizerState text);
    bool TextEndTagOpen(TZendraTokenizerState endTagName, TZendraTokenizerState text);
    bool TextEndTagName(TZendraTokenizerState text);
    bool DoubleEscapeBoundary(TZendraTokenizerState onScript, TZendraTokenizerState otherwise);
    bool DoctypeIdentifierQuote(bool isPublic, int32_t c);
    bool DoctypeIdentifier(std::string &id, int32_t quote, TZendraTokenizerState after);

    bool Step();

    // One function per state, in the Standard's order.
    bool StateData();
    bool StateRcdata();
    bool StateRawtext();
    bool StateScriptData();
    bool StatePlaintext();
    bool StateTagOpen();
    bool StateEndTagOpen();
    bool StateTagName();
    bool StateRcdataLessThanSign();
    bool StateRcdataEndTagOpen();
    bool StateRcdataEndTagName();
    bool StateRawtextLessThanSign();
    bool StateRawtextEndTagOpen();
    bool StateRawtextEndTagName();
    bool StateScriptDataLessThanSign();
    bool StateScriptDataEndTagOpen();
    bool StateScriptDataEndTagName();
    bool StateScriptDataEscapeStart();
    bool StateScriptDataEscapeStartDash();
    bool StateScriptDataEscaped();
    bool StateScriptDataEscapedDash();
    bool StateScriptDataEscapedDashDash();
    bool StateScriptDataEscapedLessThanSign();
    bool StateScriptDataEscapedEndTagOpen();
    bool StateScriptDataEscapedEndTagName();
    bool StateScriptDataDoubleEscapeStart();
    bool StateScriptDataDoubleEscaped();
    bool StateScriptDataDoubleEscapedDash();
    bool StateScriptDataDoubleEscapedDashDash();
    bool StateScriptDataDoubleEscapedLessThanSign();
    bool StateScriptDataDoubleEscapeEnd();
    bool StateBeforeAttributeName();
    bool StateAttributeName();
    bool StateAfterAttributeName();
    bool StateBeforeAttributeValue();
    bool StateAttributeValueDoubleQuoted();
    bool StateAttributeValueSingleQuoted();
    bool StateAttributeValueUnquoted();
    bool StateAfterAttributeValueQuoted();
    bool StateSelfClosingStartTag();
    bool StateBogusComment();
    bool StateMarkupDeclarationOpen();
    bool StateCommentStart();
    bool StateCommentStartDash();
    bool StateComment();
    bool StateCommentEndDash();
    bool StateCommentEnd();
    bool StateCommentEndBang();
    bool StateDoctype();
    bool StateBeforeDoctypeName();
    bool StateDoctypeName();
    bool StateAfterDoctypeName();
    bool StateAfterDoctypePublicKeyword();
    bool StateBeforeDoctypePublicIdentifier();
    bool StateDoctypePublicIdentifierDoubleQuoted();
    bool StateDoctypePublicIdentifierSingleQuoted();
    bool StateAfterDoctypePublicIdentifier();
    bool StateBetweenDoctypePublicAndSystemIdentifiers();
    bool StateAfterDoctypeSystemKeyword();
    bool StateBeforeDoctypeSystemIdentifier();
    bool StateDoctypeSystemIdentifierDoubleQuoted();
    bool StateDoctypeSystemIdentifierSingleQuoted();
    bool StateAfterDoctypeSystemIdentifier();
    bool StateBogusDoctype();
    bool StateCdataSection();

    std::string Input;
    size_t Position = 0; // next unread byte, 0-based
    TZendraTokenizerState State = tsData;
    bool Reconsume = false;
    int32_t CurrentChar = 0; // -1 at the end of the input
    std::string TagName;
    bool IsStartTag = false;
    bool SelfClosing = false;
    std::vector<TZendraHtmlAttribute> Attributes;
    std::unordered_set<std::string> AttributeNames; // duplicate check beyond 16 attributes
    std::string AttrName, AttrValue;
    std::string CommentData;
    std::string DoctypeName, PublicId, SystemId;
    bool ForceQuirks = false, HasPublicId = false, HasSystemId = false;
    std::string TempBuffer;
    std::string LastStartTagName;
    bool CdataAllowed = false;
    TZendraToken *Out = nullptr; // the token NextToken fills
};

} // namespace zendra
