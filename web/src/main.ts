import './style.css';

// The line is written by the script, so it shows only when the page's own script was allowed to run.
const status = document.getElementById('status');
if (status) status.textContent = '창이 실행 중입니다.';
