// The mirror view's short notices. A toast is HTML: every text from outside the page goes through
// escapeHtml before it is put in one.

const TOAST_MS = 4000;
let toastTimer = null;

// Shows `html` for 4 seconds (a new toast replaces the old one and starts the time again); a click on
// its first link runs `onLink`.
export function showToast(html, onLink) {
  const toast = document.getElementById('toast');
  toast.innerHTML = html;
  toast.hidden = false;
  const link = toast.querySelector('a');
  if (link && onLink) {
    link.href = '#';
    link.addEventListener('click', (event) => {
      event.preventDefault();
      onLink();
    });
  }
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toast.hidden = true;
    toastTimer = null;
  }, TOAST_MS);
}
