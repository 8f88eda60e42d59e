  // The native side refuses a message of more than this many bytes of UTF-8, with this text.
  const MAX_MESSAGE_BYTES = @max_message_bytes_text@;
  const TOO_LARGE = "@too_large_error@";

  // Whether `text` takes more than MAX_MESSAGE_BYTES in UTF-8 (a lone surrogate as U+FFFD). A
  // UTF-16 unit takes one to three bytes: counts only when that matters.
  const overLimit = (text) => {
    const n = text.length;
    if (n > MAX_MESSAGE_BYTES) return true;
    if (n * 3 <= MAX_MESSAGE_BYTES) return false;
    let bytes = n;
    for (let i = 0; i < n && bytes <= MAX_MESSAGE_BYTES; i++) {
      const c = text.charCodeAt(i);
      if (c < 0x80) continue;
      bytes += c < 0x800 ? 1 : 2;
      if (c >= 0xd800 && c < 0xdc00 && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) i++;
    }
    return bytes > MAX_MESSAGE_BYTES;
  };
