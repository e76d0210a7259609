// Every screen and dialog at 1440×900 and at the default 960×640, and a crowded hall at 960×640
// (tests/screens.mjs).
import { checkScreens, crowdedHall } from '../screens.mjs';

export async function run() {
  await checkScreens(['1440x900', '960x640']);
  await crowdedHall('960x640');
}
