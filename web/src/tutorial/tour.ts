// The stops of the tutorial's tour of the window, in order; only those on screen are shown.
import { T } from '../theme/theme';
import { platformWords } from '../ui/helpers';

export interface TourStop {
  sel: string;
  title: () => string;
  text: () => string;
}

export const TOUR_STOPS: TourStop[] = [
  { sel: '#roster .r-send', title: () => '+ ' + T.newQuest, text: () => `폴더를 골라 새 세션을 시작해요. 대화창(이미지·파일 첨부)·앱 안 터미널·${platformWords.extTerm} 중에 골라요.` },
  { sel: '#roster .r-recent', title: () => '지난 대화', text: () => '터미널의 /resume 목록과 같아요. 누르면 이어서 열거나 대화를 볼 수 있어요.' },
  { sel: '#btn-quiet', title: () => '🔕 방해 금지', text: () => '터미널 앞에 있을 땐 잠깐 켜 두세요. 앱이 요청을 잡지 않고 알림도 쉬어요.' },
  { sel: '#btn-term', title: () => '⌨ 터미널', text: () => `${T.app} 안 터미널이에요. 여기서 연 세션에는 메시지 보내기·멈추기·잠재우기가 돼요.` },
  { sel: '#btn-work', title: () => '🗂 일지', text: () => '타임라인(90일)·작업 보드(브랜치·PR·CI)·원정 일지(레벨·잔디)를 봐요.' },
  { sel: '#btn-team', title: () => '👥 팀', text: () => "내 다른 PC·팀원의 에이전트를 함께 보고, 다른 PC 의 요청을 여기서 결재할 수도 있어요. '결재 맡기기'·'말 보내기'를 켠 PC 끼리만 끝에서 끝 암호화로 오가요." },
  { sel: '#btn-ledger', title: () => '📒 ' + T.ledger, text: () => '누가 무엇을 언제 허락·거절했는지, 얼마나 기다리게 했는지 남아요.' },
  { sel: '#vault', title: () => T.vault, text: () => '오늘·이번 달 쓴 돈을 원화로 보여요(API 단가로 환산).' },
  { sel: '#btn-settings', title: () => '⚙ 설정', text: () => '연결·테마·알림·예산·계정을 여기서 바꿔요.' },
  { sel: '#btn-help', title: () => '? 도움말', text: () => '이 튜토리얼과 안내를 언제든 다시 볼 수 있어요.' },
];

export function visibleStops(stops: TourStop[], shown: (sel: string) => boolean): TourStop[] {
  return stops.filter((s) => shown(s.sel));
}
