// Every screen and dialog at 800×600 and in mini mode, the list's drawer and a crowded hall at
// 800×600 (tests/screens.mjs).
import { checkScreens, crowdedHall, rosterDrawer } from '../screens.mjs';

export async function run() {
  await checkScreens(['800x600', 'mini']);
  await rosterDrawer();
  await crowdedHall('800x600');
}
