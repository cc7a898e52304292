// The page's start. The views arrive with their own modules.
export function initPage() {}
