// Every screen and dialog at 1440×900 and at the default 960×640 (tests/screens.mjs).
import { checkScreens } from '../screens.mjs';

export const run = () => checkScreens(['1440x900', '960x640']);
