// The mirror screen: one phone's session, its video, toolbar and notices.
// FIXME: the session start, the video view, the toolbar and the event handlers are not built yet;
// these are the entry points that the page shell calls.

export function startMirror(_serial, _name, _wireless) {}

export function initToolbar() {}

export function fitCanvas() {}

export function onSessionEnded(_payload) {}

export function onRecordingStopped(_payload) {}

export function onAudioStatus(_payload) {}
