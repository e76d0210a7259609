// The window's own news: quitting, the server, updates and the theme market.

export interface QuitCheck {
  open: number;
  busy: number;
  waits: number;
}

export interface ServerNews {
  ok: boolean;
  error?: unknown;
  moved?: unknown;
}

export interface UpdateStatus {
  current: string;
  available: string | null;
  notes: string | null;
  ready: boolean;
  checking: boolean;
  error: string | null;
  managed: boolean;
  auto: boolean;
  checked: number;
}

// A theme offered by the market; passed on as the server sends it.
export interface MarketTheme {
  id: string;
  name: string;
  description: string;
  author: string;
  downloads: number;
  preview: {
    palette: { parch: string; wood: string; seal: string; gold: string; bg: string };
    terms: { approve: string; deny: string };
  };
}
