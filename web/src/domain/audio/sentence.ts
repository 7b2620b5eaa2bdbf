// A failure's own text placed inside a longer message. Decoders and other platform code give
// texts without a final full stop ("Unable to decode audio data"), and an error thrown without
// words gives none at all; the message around it must still read as sentences.

// Final punctuation, possibly inside a closing quote or bracket.
const FINAL_PUNCTUATION = /[.!?…][)\]"'’”]*$/;

/**
 * `text` as a sentence to embed: trimmed, with a full stop where it has no final punctuation;
 * `fallback` (a whole sentence) when it says nothing.
 */
export function failureSentence(text: string, fallback: string): string {
  const said = text.trim();
  if (said === '') return fallback;
  return FINAL_PUNCTUATION.test(said) ? said : `${said}.`;
}
