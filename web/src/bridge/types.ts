// Records the native side sends to the page (camelCase JSON keys), one file per domain.

export type * from './types/sessions';
export type * from './types/prefs';
export type * from './types/app';
export type * from './types/chat';
export type * from './types/usage';
export type * from './types/views';
export type * from './types/workshop';
export type * from './types/team';
