// Reading a command's reply, on whichever thread sent it: the page's or a worker's.

/** The sequence number a reply carries; 0 when it carries none. */
export function replySequence(response: Response): number {
  const seq = Number(response.headers.get('x-varelune-seq'));
  return Number.isFinite(seq) && seq > 0 ? seq : 0;
}

/** The rejection value of a refused reply exactly as the shell sent it: JSON when it parses, else text. */
export async function rejectionValue(response: Response): Promise<unknown> {
  const text = await response.text();
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

