// Every screen and dialog at 800×600 and in mini mode, and the list's drawer at 800×600 (tests/screens.mjs).
import { checkScreens, rosterDrawer } from '../screens.mjs';

export async function run() {
  await checkScreens(['800x600', 'mini']);
  await rosterDrawer();
}
