// Why the page started afresh. When the process that ran the page ends under it (a crash, or WebKit's
// memory limit), the program stops the mirroring it showed and loads the page again with `?reloaded=`
// and the reason after its address; the page then says so in its banner.

const RELOAD_TEXTS = {
  crash: 'The page crashed and was loaded again; any mirroring was stopped.',
  memory: 'The page ran out of memory and was loaded again; any mirroring was stopped.',
};

// The banner text for the page address's query (`location.search`), or null when the page was not
// loaded again after its process ended.
export function reloadNotice(search) {
  const reason = new URLSearchParams(search).get('reloaded');
  return reason !== null && Object.hasOwn(RELOAD_TEXTS, reason) ? RELOAD_TEXTS[reason] : null;
}
