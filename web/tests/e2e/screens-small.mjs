// Every screen and dialog at 800×600 and in mini mode (tests/screens.mjs).
import { checkScreens } from '../screens.mjs';

export const run = () => checkScreens(['800x600', 'mini']);
