// Work that waits for the page's next drawn frame.

/** How long work waiting for a drawn frame waits at most: a hidden window draws none. */
export const afterPaintLimitMs = 250;

/**
 * Calls `callback` once the next frame has been drawn, or after `afterPaintLimitMs` when
 * no frame comes first; answers a function that cancels the call.
 */
export function afterNextPaint(callback: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame: number | undefined;
  const cancel = () => {
    clearTimeout(timer);
    if (frame !== undefined) cancelAnimationFrame(frame);
    frame = undefined;
  };
  const run = () => {
    cancel();
    callback();
  };
  timer = setTimeout(run, afterPaintLimitMs);
  if (typeof requestAnimationFrame === 'function') {
    // The frame's callback runs before it is drawn; a task queued from there runs after.
    frame = requestAnimationFrame(() => {
      frame = undefined;
      clearTimeout(timer);
      timer = setTimeout(run, 0);
    });
  }
  return cancel;
}
