// The update flow: the automatic daily check, Check now, the update bar and the installation.
// FIXME: not built yet; the page shell calls `initUpdater` once at start.

export function initUpdater(_autoUpdateOn) {}
