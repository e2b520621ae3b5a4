import { CalendarApp } from './root/CalendarApp.tsx';

export default CalendarApp;
