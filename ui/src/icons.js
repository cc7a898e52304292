// Draws the page's glyphs as inline SVG from the Lucide set. Only the glyphs named here end up in the
// script, so a glyph that the markup names must be registered here too.
import {
  createIcons,
  ArrowLeft, Bell, Camera, Check, Circle, CircleAlert, CircleDot, ClipboardPaste, Copy, Download,
  ExternalLink, Eye, FolderOpen, Gauge, Hand, Info, Keyboard, LoaderCircle, Monitor, MonitorOff,
  MonitorSmartphone, Mouse, MousePointerClick, Pin, Play, Plug, Power, RefreshCw, RotateCcw, RotateCw,
  Settings, ShieldCheck, Smartphone, Sparkles, Square, Type, Unplug, Usb, Volume1, Volume2, VolumeX,
  Wifi, X, Zap,
} from 'lucide';

export const ICONS = {
  ArrowLeft, Bell, Camera, Check, Circle, CircleAlert, CircleDot, ClipboardPaste, Copy, Download,
  ExternalLink, Eye, FolderOpen, Gauge, Hand, Info, Keyboard, LoaderCircle, Monitor, MonitorOff,
  MonitorSmartphone, Mouse, MousePointerClick, Pin, Play, Plug, Power, RefreshCw, RotateCcw, RotateCw,
  Settings, ShieldCheck, Smartphone, Sparkles, Square, Type, Unplug, Usb, Volume1, Volume2, VolumeX,
  Wifi, X, Zap,
};

// Replaces every element of the document that carries `data-lucide` by its drawing. The drawing keeps
// the element's attributes (its id and `data-lucide` among them), so running this again redraws
// everything, which is harmless; an unregistered name leaves its element as it was.
export function renderIcons() {
  createIcons({ icons: ICONS });
}
