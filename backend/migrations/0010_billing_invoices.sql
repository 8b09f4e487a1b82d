-- Billing: the firm's, clients' and matters' data for invoices, timekeepers and their
-- rates, UTBMS codes on time entries, invoices of approved time, and the files a client's
-- e-billing system takes (LEDES 1998B and 98BI V2) or a spreadsheet opens (CSV).
--
-- Money is numeric, never floating point: each line is rounded half-up to 2 decimals and
-- an invoice's figures are sums of its rounded lines. Hours are billed minutes / 60 with 4
-- decimals, and a line's amount is those hours times the rate, so that every file's units ×
-- unit cost adds up to its line total.
--
-- Optional arguments of the save procedures: one left out keeps its stored value. Text
-- arguments clear with '' (null also keeps); a client's tax percent clears with an explicit
-- null (left out it keeps, hence its out-of-range default).

-- ---------------------------------------------------------------- firm, client, matter data

alter table public.firms
  add column legal_name text check (legal_name is null or length(btrim(legal_name)) between 1 and 255),
  add column tax_id text check (tax_id is null or length(tax_id) between 1 and 20),
  add column address_1 text check (length(address_1) <= 255),
  add column address_2 text check (length(address_2) <= 255),
  add column city text check (length(city) <= 100),
  add column region text check (length(region) <= 100),
  add column postcode text check (length(postcode) <= 20),
  add column country text check (country ~ '^[A-Z]{2}$');

alter table public.clients
  add column ledes_client_id text check (ledes_client_id is null or length(ledes_client_id) between 1 and 20),
  add column tax_id text check (tax_id is null or length(tax_id) between 1 and 20),
  add column address_1 text check (length(address_1) <= 255),
  add column address_2 text check (length(address_2) <= 255),
  add column city text check (length(city) <= 100),
  add column region text check (length(region) <= 100),
  add column postcode text check (length(postcode) <= 20),
  add column country text check (country ~ '^[A-Z]{2}$'),
  add column requires_task_codes boolean not null default false,
  add column tax_percent numeric(5, 2) check (tax_percent between 0 and 100);

alter table public.matters
  add column client_matter_id text check (client_matter_id is null or length(client_matter_id) between 1 and 20);

-- The LEDES timekeeper classifications the firm may choose from (a table, so that codes of
-- the committee's list can be added without a new procedure).
create table public.timekeeper_classifications (
  code text primary key check (code ~ '^[A-Z]{2,10}$'),
  name text not null
);
insert into public.timekeeper_classifications (code, name) values
  ('PARTNR', 'Socio'),
  ('OFCOUN', 'Consejero'),
  ('ASSOC', 'Asociado'),
  ('PARALG', 'Paralegal'),
  ('LGLINT', 'Practicante'),
  ('LGLAST', 'Asistente legal'),
  ('OTHTKP', 'Otro');

alter table public.firm_memberships
  add column timekeeper_id text check (timekeeper_id ~ '^[A-Za-z0-9][A-Za-z0-9._/-]{0,19}$'),
  add column classification text references public.timekeeper_classifications (code),
  add constraint firm_memberships_timekeeper_id_key unique (firm_id, timekeeper_id);

create table public.member_rates (
  membership_id uuid not null references public.firm_memberships (id) on delete cascade,
  currency text not null check (currency ~ '^[A-Z]{3}$'),
  hourly_rate numeric(12, 2) not null check (hourly_rate > 0),
  updated_at timestamptz not null default now(),
  primary key (membership_id, currency)
);

-- A matter's own rate for a member, in its client's currency.
create table public.matter_rates (
  matter_id uuid not null references public.matters (id) on delete cascade,
  membership_id uuid not null references public.firm_memberships (id) on delete cascade,
  hourly_rate numeric(12, 2) not null check (hourly_rate > 0),
  updated_at timestamptz not null default now(),
  primary key (matter_id, membership_id)
);
create index matter_rates_membership_idx on public.matter_rates (membership_id);

-- The firms the caller administers.
create function corvantis_private.admin_firm_ids() returns setof uuid
language sql stable security definer set search_path = public, pg_temp as $$
  select m.firm_id from public.firm_memberships m
  join public.membership_roles r on r.membership_id = m.id and r.role = 'firm_admin'
  where m.user_id = auth.uid() and m.status = 'active'
$$;

-- ---------------------------------------------------------------- UTBMS codes

-- Standard codes have no firm; a firm's own codes (of other sets) carry it.
create table public.utbms_codes (
  id uuid primary key default gen_random_uuid(),
  firm_id uuid references public.firms (id) on delete cascade,
  code text not null check (code ~ '^[A-Z][0-9A-Z]{2,9}$'),
  kind text not null check (kind in ('task', 'activity', 'expense')),
  code_set text not null check (length(btrim(code_set)) > 0),
  name_es text not null check (length(btrim(name_es)) > 0),
  name_en text not null check (length(btrim(name_en)) > 0)
);
create unique index utbms_codes_code_key
  on public.utbms_codes (coalesce(firm_id, '00000000-0000-0000-0000-000000000000'::uuid), code);

insert into public.utbms_codes (code, kind, code_set, name_en, name_es)
select v.code, 'task', 'litigation', v.en, v.es from (values
  ('L100', 'Case Assessment, Development and Administration', 'Evaluación, desarrollo y administración del caso'),
  ('L110', 'Fact Investigation/Development', 'Investigación y desarrollo de los hechos'),
  ('L120', 'Analysis/Strategy', 'Análisis y estrategia'),
  ('L130', 'Experts/Consultants', 'Peritos y consultores'),
  ('L140', 'Document/File Management', 'Gestión de documentos y expedientes'),
  ('L150', 'Budgeting', 'Presupuesto'),
  ('L160', 'Settlement/Non-Binding ADR', 'Conciliación y mecanismos alternativos no vinculantes'),
  ('L190', 'Other Case Assessment, Development and Administration', 'Otra evaluación, desarrollo y administración del caso'),
  ('L200', 'Pre-Trial Pleadings and Motions', 'Escritos y solicitudes previos al juicio'),
  ('L210', 'Pleadings', 'Demanda y contestación'),
  ('L220', 'Preliminary Injunctions/Provisional Remedies', 'Medidas cautelares y provisionales'),
  ('L230', 'Court Mandated Conferences', 'Audiencias ordenadas por el tribunal'),
  ('L240', 'Dispositive Motions', 'Solicitudes de terminación anticipada'),
  ('L250', 'Other Written Motions and Submissions', 'Otras solicitudes y escritos'),
  ('L260', 'Class Action Certification and Notice', 'Certificación y notificación de acción de grupo'),
  ('L300', 'Discovery', 'Pruebas'),
  ('L310', 'Written Discovery', 'Pruebas escritas'),
  ('L320', 'Document Production', 'Exhibición de documentos'),
  ('L330', 'Depositions', 'Declaraciones e interrogatorios'),
  ('L340', 'Expert Discovery', 'Prueba pericial'),
  ('L350', 'Discovery Motions', 'Solicitudes sobre pruebas'),
  ('L390', 'Other Discovery', 'Otras pruebas'),
  ('L400', 'Trial Preparation and Trial', 'Preparación del juicio y juicio'),
  ('L410', 'Fact Witnesses', 'Testigos de hechos'),
  ('L420', 'Expert Witnesses', 'Testigos expertos'),
  ('L430', 'Written Motions and Submissions', 'Solicitudes y escritos'),
  ('L440', 'Other Trial Preparation and Support', 'Otra preparación y apoyo del juicio'),
  ('L450', 'Trial and Hearing Attendance', 'Asistencia a juicio y audiencias'),
  ('L460', 'Post-Trial Motions and Submissions', 'Solicitudes y escritos posteriores al juicio'),
  ('L470', 'Enforcement', 'Ejecución'),
  ('L500', 'Appeal', 'Apelación'),
  ('L510', 'Appellate Motions and Submissions', 'Solicitudes y escritos de apelación'),
  ('L520', 'Appellate Briefs', 'Alegatos de apelación'),
  ('L530', 'Oral Argument', 'Alegatos orales')
) v(code, en, es);

insert into public.utbms_codes (code, kind, code_set, name_en, name_es)
select v.code, 'activity', 'activity', v.en, v.es from (values
  ('A101', 'Plan and prepare for', 'Planear y preparar'),
  ('A102', 'Research', 'Investigar'),
  ('A103', 'Draft/revise', 'Redactar y revisar'),
  ('A104', 'Review/analyze', 'Estudiar y analizar'),
  ('A105', 'Communicate (in firm)', 'Comunicarse (dentro de la firma)'),
  ('A106', 'Communicate (with client)', 'Comunicarse (con el cliente)'),
  ('A107', 'Communicate (other outside counsel)', 'Comunicarse (con otros abogados externos)'),
  ('A108', 'Communicate (other external)', 'Comunicarse (con otros externos)'),
  ('A109', 'Appear for/attend', 'Comparecer y asistir'),
  ('A110', 'Manage data/files', 'Gestionar datos y archivos'),
  ('A111', 'Other', 'Otro')
) v(code, en, es);

-- Whether a code of the kind exists for the firm (its own or a standard one).
create function corvantis_private.utbms_code_exists(p_firm_id uuid, p_code text, p_kind text) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select exists (select 1 from public.utbms_codes c
                 where c.code = p_code and c.kind = p_kind
                   and (c.firm_id is null or c.firm_id = p_firm_id))
$$;

alter table public.time_entries
  add column task_code text,
  add column activity_code text;

-- Checked on every write, by whatever path, so that no entry holds a code of the wrong kind.
create function corvantis_private.check_entry_codes() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_firm uuid;
begin
  if new.task_code is null and new.activity_code is null then
    return new;
  end if;
  select m.firm_id into v_firm from public.firm_memberships m where m.id = new.membership_id;
  if new.task_code is not null and not corvantis_private.utbms_code_exists(v_firm, new.task_code, 'task') then
    raise exception 'El código de tarea «%» no existe.', new.task_code;
  end if;
  if new.activity_code is not null
     and not corvantis_private.utbms_code_exists(v_firm, new.activity_code, 'activity') then
    raise exception 'El código de actividad «%» no existe.', new.activity_code;
  end if;
  return new;
end
$$;

create trigger time_entries_codes
  before insert or update of task_code, activity_code on public.time_entries
  for each row execute function corvantis_private.check_entry_codes();

-- ---------------------------------------------------------------- invoices

create table public.invoices (
  id uuid primary key default gen_random_uuid(),
  firm_id uuid not null references public.firms (id) on delete cascade,
  client_id uuid not null references public.clients (id) on delete restrict,
  number text not null check (number ~ '^[A-Za-z0-9]{1,20}$'),
  invoice_date date not null,
  period_from date not null,
  period_to date not null check (period_to >= period_from),
  description text not null default '',
  currency text not null check (currency ~ '^[A-Z]{3}$'),
  tax_percent numeric(5, 2),
  net_total numeric(14, 2) not null,
  tax_total numeric(14, 2) not null,
  total numeric(14, 2) not null,
  status text not null default 'issued' check (status in ('issued', 'void')),
  void_reason text,
  voided_at timestamptz,
  created_by uuid references public.firm_memberships (id) on delete set null,
  created_at timestamptz not null default now(),
  -- A void invoice keeps its number, so no later invoice takes it.
  constraint invoices_firm_id_number_key unique (firm_id, number),
  check (total = net_total + tax_total),
  check ((status = 'void') = (void_reason is not null))
);
create index invoices_firm_idx on public.invoices (firm_id, invoice_date desc);
create index invoices_client_idx on public.invoices (client_id);

-- Each line keeps what it billed as it stood on the day: later changes of names, codes or
-- rates do not reach an invoice.
create table public.invoice_lines (
  id uuid primary key default gen_random_uuid(),
  invoice_id uuid not null references public.invoices (id) on delete cascade,
  line_number integer not null check (line_number > 0),
  time_entry_id uuid references public.time_entries (id) on delete set null,
  matter_id uuid references public.matters (id) on delete set null,
  matter_code text not null,
  matter_name text not null,
  client_matter_id text,
  membership_id uuid references public.firm_memberships (id) on delete set null,
  timekeeper_id text not null,
  timekeeper_last_name text not null,
  timekeeper_first_name text not null,
  classification text not null,
  work_date date not null,
  task_code text,
  activity_code text,
  narrative text not null default '',
  hours numeric(10, 4) not null check (hours >= 0),
  rate numeric(12, 2) not null check (rate > 0),
  amount numeric(14, 2) not null,
  tax numeric(14, 2) not null,
  unique (invoice_id, line_number)
);

alter table public.time_entries add column invoice_id uuid references public.invoices (id) on delete restrict;
create index time_entries_invoice_idx on public.time_entries (invoice_id) where invoice_id is not null;
-- The approved entries of a matter in a period, found without reading the firm's history.
create index time_entries_approved_matter_idx on public.time_entries (matter_id, work_date)
  where status = 'approved';

-- An invoice and its lines never change after creation, other than an issued invoice
-- becoming void (with its reason), whoever writes.
create function corvantis_private.invoice_unchanged() returns trigger
language plpgsql as $$
begin
  if tg_table_name = 'invoices' and tg_op = 'UPDATE' then
    if old.status = 'issued' and new.status = 'void'
       and (to_jsonb(new) - array['status', 'void_reason', 'voided_at'])
           = (to_jsonb(old) - array['status', 'void_reason', 'voided_at']) then
      return new;
    end if;
  end if;
  raise exception 'Una factura emitida no se modifica; anúlala si hace falta.';
end
$$;

create trigger invoices_unchanged before update or delete on public.invoices
  for each row execute function corvantis_private.invoice_unchanged();
create trigger invoice_lines_unchanged before update or delete on public.invoice_lines
  for each row execute function corvantis_private.invoice_unchanged();

-- ---------------------------------------------------------------- reads

alter table public.timekeeper_classifications enable row level security;
alter table public.member_rates enable row level security;
alter table public.matter_rates enable row level security;
alter table public.utbms_codes enable row level security;
alter table public.invoices enable row level security;
alter table public.invoice_lines enable row level security;

create policy timekeeper_classifications_read on public.timekeeper_classifications for select to authenticated
  using (true);
create policy member_rates_read on public.member_rates for select to authenticated
  using (membership_id in (select corvantis_private.active_membership_ids())
         or membership_id in (select m.id from public.firm_memberships m
                              where m.firm_id in (select corvantis_private.admin_firm_ids())));
create policy matter_rates_read on public.matter_rates for select to authenticated
  using (membership_id in (select corvantis_private.active_membership_ids())
         or membership_id in (select m.id from public.firm_memberships m
                              where m.firm_id in (select corvantis_private.admin_firm_ids())));
create policy utbms_codes_read on public.utbms_codes for select to authenticated
  using (firm_id is null or firm_id in (select corvantis_private.active_firm_ids()));
create policy invoices_read on public.invoices for select to authenticated
  using (firm_id in (select corvantis_private.admin_firm_ids()));
create policy invoice_lines_read on public.invoice_lines for select to authenticated
  using (invoice_id in (select i.id from public.invoices i));

revoke all on table
  public.timekeeper_classifications, public.member_rates, public.matter_rates, public.utbms_codes,
  public.invoices, public.invoice_lines
from anon, authenticated;
grant select on table
  public.timekeeper_classifications, public.member_rates, public.matter_rates, public.utbms_codes,
  public.invoices, public.invoice_lines
to authenticated;

-- ---------------------------------------------------------------- saving billing data

-- An optional text argument: left out (null) keeps the stored value, '' clears it.
create function corvantis_private.kept_text(p_given text, p_stored text) returns text
language sql immutable as $$
  select case when p_given is null then p_stored else nullif(btrim(p_given), '') end
$$;

create function corvantis_private.require_address(p_address_1 text, p_address_2 text, p_city text,
  p_region text, p_postcode text, p_country text) returns void
language plpgsql immutable as $$
begin
  if length(p_address_1) > 255 or length(p_address_2) > 255 then
    raise exception 'Cada línea de la dirección admite como máximo 255 caracteres.';
  end if;
  if length(p_city) > 100 or length(p_region) > 100 then
    raise exception 'La ciudad y el departamento admiten como máximo 100 caracteres.';
  end if;
  if length(p_postcode) > 20 then
    raise exception 'El código postal admite como máximo 20 caracteres.';
  end if;
  if p_country is not null and p_country !~ '^[A-Z]{2}$' then
    raise exception 'El país debe ser un código ISO de dos letras mayúsculas, por ejemplo CO.';
  end if;
end
$$;

create function corvantis_private.require_tax_id(p_tax_id text) returns void
language plpgsql immutable as $$
begin
  if length(p_tax_id) > 20 then
    raise exception 'La identificación tributaria admite como máximo 20 caracteres.';
  end if;
  if p_tax_id ~ '[|\r\n]|\[\]' then
    raise exception 'La identificación tributaria no admite «|», «[]» ni saltos de línea.';
  end if;
end
$$;

drop function public.save_firm_settings(integer);

-- The step left out (its default, out of range) keeps the firm's; an explicit null is refused.
create function public.save_firm_settings(
  p_billing_increment_minutes integer default -1,
  p_legal_name text default null,
  p_tax_id text default null,
  p_address_1 text default null,
  p_address_2 text default null,
  p_city text default null,
  p_region text default null,
  p_postcode text default null,
  p_country text default null
) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.require_admin();
  v_f public.firms;
begin
  if p_billing_increment_minutes is null then
    raise exception 'Elige el incremento de facturación.';
  end if;
  if p_billing_increment_minutes <> -1 then
    perform corvantis_private.require_increment(p_billing_increment_minutes);
  end if;
  select * into v_f from public.firms where id = v_m.firm_id for update;
  v_f.legal_name := corvantis_private.kept_text(p_legal_name, v_f.legal_name);
  v_f.tax_id := corvantis_private.kept_text(p_tax_id, v_f.tax_id);
  v_f.address_1 := corvantis_private.kept_text(p_address_1, v_f.address_1);
  v_f.address_2 := corvantis_private.kept_text(p_address_2, v_f.address_2);
  v_f.city := corvantis_private.kept_text(p_city, v_f.city);
  v_f.region := corvantis_private.kept_text(p_region, v_f.region);
  v_f.postcode := corvantis_private.kept_text(p_postcode, v_f.postcode);
  v_f.country := upper(corvantis_private.kept_text(p_country, v_f.country));
  if length(v_f.legal_name) > 255 then
    raise exception 'La razón social admite como máximo 255 caracteres.';
  end if;
  perform corvantis_private.require_tax_id(v_f.tax_id);
  perform corvantis_private.require_address(v_f.address_1, v_f.address_2, v_f.city, v_f.region,
                                            v_f.postcode, v_f.country);
  update public.firms
     set billing_increment_minutes = case when p_billing_increment_minutes = -1
                                          then billing_increment_minutes else p_billing_increment_minutes end,
         legal_name = v_f.legal_name, tax_id = v_f.tax_id, address_1 = v_f.address_1,
         address_2 = v_f.address_2, city = v_f.city, region = v_f.region, postcode = v_f.postcode,
         country = v_f.country
   where id = v_m.firm_id;
end
$$;

-- save_client keeps its checks (through the earlier form, renamed as a helper) and gains the
-- billing data.
alter function public.save_client(uuid, text, text, text, text, text[])
  rename to save_client_record;
alter function public.save_client_record(uuid, text, text, text, text, text[])
  set schema corvantis_private;

create function public.save_client(
  p_client_id uuid,
  p_legal_name text,
  p_short_name text,
  p_currency text,
  p_external_key text,
  p_domains text[],
  p_ledes_client_id text default null,
  p_tax_id text default null,
  p_address_1 text default null,
  p_address_2 text default null,
  p_city text default null,
  p_region text default null,
  p_postcode text default null,
  p_country text default null,
  p_requires_task_codes boolean default null,
  p_tax_percent numeric default -1
) returns uuid
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_c public.clients;
  v_id uuid;
begin
  perform corvantis_private.require_admin();
  if p_tax_percent is not null and p_tax_percent <> -1 and (p_tax_percent < 0 or p_tax_percent > 100) then
    raise exception 'El impuesto debe ser un porcentaje entre 0 y 100.';
  end if;
  if p_tax_percent is not null and p_tax_percent <> -1 and p_tax_percent <> round(p_tax_percent, 2) then
    raise exception 'El impuesto admite como máximo dos decimales.';
  end if;
  v_id := corvantis_private.save_client_record(p_client_id, p_legal_name, p_short_name, p_currency,
                                               p_external_key, p_domains);
  select * into v_c from public.clients where id = v_id for update;
  v_c.ledes_client_id := corvantis_private.kept_text(p_ledes_client_id, v_c.ledes_client_id);
  v_c.tax_id := corvantis_private.kept_text(p_tax_id, v_c.tax_id);
  v_c.address_1 := corvantis_private.kept_text(p_address_1, v_c.address_1);
  v_c.address_2 := corvantis_private.kept_text(p_address_2, v_c.address_2);
  v_c.city := corvantis_private.kept_text(p_city, v_c.city);
  v_c.region := corvantis_private.kept_text(p_region, v_c.region);
  v_c.postcode := corvantis_private.kept_text(p_postcode, v_c.postcode);
  v_c.country := upper(corvantis_private.kept_text(p_country, v_c.country));
  if v_c.ledes_client_id is not null and v_c.ledes_client_id !~ '^[A-Za-z0-9][A-Za-z0-9._/-]{0,19}$' then
    raise exception 'El identificador LEDES del cliente debe tener de 1 a 20 letras, dígitos, «.», «_», «/» o «-».';
  end if;
  perform corvantis_private.require_tax_id(v_c.tax_id);
  perform corvantis_private.require_address(v_c.address_1, v_c.address_2, v_c.city, v_c.region,
                                            v_c.postcode, v_c.country);
  update public.clients
     set ledes_client_id = v_c.ledes_client_id, tax_id = v_c.tax_id, address_1 = v_c.address_1,
         address_2 = v_c.address_2, city = v_c.city, region = v_c.region, postcode = v_c.postcode,
         country = v_c.country,
         requires_task_codes = coalesce(p_requires_task_codes, requires_task_codes),
         tax_percent = case when p_tax_percent = -1 then tax_percent else p_tax_percent end
   where id = v_id;
  return v_id;
end
$$;

alter function public.save_matter(uuid, uuid, text, text, text, text, uuid, text[], integer)
  rename to save_matter_record;
alter function public.save_matter_record(uuid, uuid, text, text, text, text, uuid, text[], integer)
  set schema corvantis_private;

create function public.save_matter(
  p_matter_id uuid,
  p_client_id uuid,
  p_code text,
  p_name text,
  p_description text,
  p_practice_area text,
  p_responsible uuid,
  p_keywords text[],
  p_billing_increment_minutes integer default null,
  p_client_matter_id text default null
) returns uuid
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_id uuid;
  v_ref text;
begin
  perform corvantis_private.require_admin();
  if p_client_matter_id is not null and btrim(p_client_matter_id) <> ''
     and btrim(p_client_matter_id) !~ '^[A-Za-z0-9][A-Za-z0-9._/-]{0,19}$' then
    raise exception 'La referencia del cliente para el asunto debe tener de 1 a 20 letras, dígitos, «.», «_», «/» o «-».';
  end if;
  v_id := corvantis_private.save_matter_record(p_matter_id, p_client_id, p_code, p_name, p_description,
                                               p_practice_area, p_responsible, p_keywords,
                                               p_billing_increment_minutes);
  select client_matter_id into v_ref from public.matters where id = v_id;
  update public.matters set client_matter_id = corvantis_private.kept_text(p_client_matter_id, v_ref)
   where id = v_id and client_matter_id is distinct from corvantis_private.kept_text(p_client_matter_id, v_ref);
  return v_id;
end
$$;

-- ---------------------------------------------------------------- timekeepers and rates

-- The identifiers a LEDES file carries when none was set.
create function corvantis_private.timekeeper_id(p_m public.firm_memberships) returns text
language sql immutable as $$
  select coalesce(p_m.timekeeper_id, left(replace(p_m.id::text, '-', ''), 20))
$$;

create function corvantis_private.ledes_client_id(p_c public.clients) returns text
language sql immutable as $$
  select coalesce(p_c.ledes_client_id, left(p_c.external_key, 20), left(replace(p_c.id::text, '-', ''), 20))
$$;

create function corvantis_private.require_firm_membership(p_firm_id uuid, p_membership_id uuid)
returns public.firm_memberships
language plpgsql stable security definer set search_path = public, pg_temp as $$
declare
  v public.firm_memberships;
begin
  select * into v from public.firm_memberships m
   where m.id = p_membership_id and m.firm_id = p_firm_id and m.status = 'active';
  if not found then
    raise exception 'El miembro no existe o no está activo en tu firma.';
  end if;
  return v;
end
$$;

create function public.save_timekeeper(p_membership_id uuid, p_timekeeper_id text, p_classification text)
returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.require_admin();
  v_id text := nullif(btrim(coalesce(p_timekeeper_id, '')), '');
begin
  perform corvantis_private.require_firm_membership(v_m.firm_id, p_membership_id);
  if v_id is not null and v_id !~ '^[A-Za-z0-9][A-Za-z0-9._/-]{0,19}$' then
    raise exception 'El identificador de cronometrador debe tener de 1 a 20 letras, dígitos, «.», «_», «/» o «-».';
  end if;
  if p_classification is null or not exists (
       select 1 from public.timekeeper_classifications c where c.code = p_classification) then
    raise exception 'La categoría «%» no es una categoría LEDES de cronometrador.', coalesce(p_classification, '');
  end if;
  if v_id is not null and exists (
       select 1 from public.firm_memberships m
        where m.firm_id = v_m.firm_id and m.id <> p_membership_id
          and corvantis_private.timekeeper_id(m) = v_id) then
    raise exception 'El identificador de cronometrador «%» ya lo usa otro miembro de la firma.', v_id;
  end if;
  update public.firm_memberships set timekeeper_id = v_id, classification = p_classification
   where id = p_membership_id;
exception
  when unique_violation then
    raise exception 'El identificador de cronometrador «%» ya lo usa otro miembro de la firma.', v_id;
end
$$;

-- A rate of null removes the rate.
create function public.save_rate(p_membership_id uuid, p_currency text, p_hourly_rate numeric,
                                 p_matter_id uuid default null)
returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.require_admin();
  v_currency text;
begin
  perform corvantis_private.require_firm_membership(v_m.firm_id, p_membership_id);
  if p_currency is null or p_currency !~ '^[A-Z]{3}$' then
    raise exception 'La moneda debe ser un código de tres letras mayúsculas, por ejemplo COP.';
  end if;
  if p_hourly_rate is not null and p_hourly_rate <= 0 then
    raise exception 'La tarifa por hora debe ser mayor que cero.';
  end if;
  if p_hourly_rate is not null and p_hourly_rate <> round(p_hourly_rate, 2) then
    raise exception 'La tarifa por hora admite como máximo dos decimales.';
  end if;
  if p_hourly_rate >= 10000000000 then
    raise exception 'La tarifa por hora es demasiado alta.';
  end if;
  if p_matter_id is null then
    if p_hourly_rate is null then
      delete from public.member_rates where membership_id = p_membership_id and currency = p_currency;
    else
      insert into public.member_rates (membership_id, currency, hourly_rate)
      values (p_membership_id, p_currency, p_hourly_rate)
      on conflict (membership_id, currency)
        do update set hourly_rate = excluded.hourly_rate, updated_at = now();
    end if;
    return;
  end if;
  select c.currency into v_currency from public.matters x join public.clients c on c.id = x.client_id
   where x.id = p_matter_id and x.firm_id = v_m.firm_id;
  if not found then
    raise exception 'El asunto no existe en tu firma.';
  end if;
  if v_currency <> p_currency then
    raise exception 'La tarifa de un asunto va en la moneda de su cliente (%).', v_currency;
  end if;
  if p_hourly_rate is null then
    delete from public.matter_rates where matter_id = p_matter_id and membership_id = p_membership_id;
  else
    insert into public.matter_rates (matter_id, membership_id, hourly_rate)
    values (p_matter_id, p_membership_id, p_hourly_rate)
    on conflict (matter_id, membership_id)
      do update set hourly_rate = excluded.hourly_rate, updated_at = now();
  end if;
end
$$;

-- A firm's own code (of a set other than those seeded); a standard code is never replaced.
create function public.save_utbms_code(p_code text, p_kind text, p_code_set text, p_name_es text, p_name_en text)
returns uuid
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.require_admin();
  v_code text := upper(btrim(coalesce(p_code, '')));
  v_id uuid;
begin
  if v_code !~ '^[A-Z][0-9A-Z]{2,9}$' then
    raise exception 'El código debe empezar por una letra y tener de 3 a 10 letras y dígitos, por ejemplo B110.';
  end if;
  if p_kind is null or p_kind not in ('task', 'activity', 'expense') then
    raise exception 'El tipo de código debe ser task, activity o expense.';
  end if;
  if btrim(coalesce(p_code_set, '')) = '' or btrim(coalesce(p_name_es, '')) = '' then
    raise exception 'Escribe el conjunto y el nombre del código.';
  end if;
  if length(p_code_set) > 100 or length(p_name_es) > 255 or length(p_name_en) > 255 then
    raise exception 'El conjunto admite 100 caracteres y cada nombre 255.';
  end if;
  if exists (select 1 from public.utbms_codes c where c.code = v_code and c.firm_id is null) then
    raise exception 'El código «%» es un código estándar y no se cambia.', v_code;
  end if;
  if exists (select 1 from public.utbms_codes c
             where c.code = v_code and c.firm_id = v_m.firm_id and c.kind <> p_kind) then
    raise exception 'El código «%» ya existe con otro tipo.', v_code;
  end if;
  insert into public.utbms_codes (firm_id, code, kind, code_set, name_es, name_en)
  values (v_m.firm_id, v_code, p_kind, btrim(p_code_set), btrim(p_name_es),
          coalesce(nullif(btrim(p_name_en), ''), btrim(p_name_es)))
  on conflict (coalesce(firm_id, '00000000-0000-0000-0000-000000000000'::uuid), code)
    do update set code_set = excluded.code_set, name_es = excluded.name_es, name_en = excluded.name_en
  returning id into v_id;
  return v_id;
end
$$;

-- ---------------------------------------------------------------- codes on entries

-- The author while the entry is editable; a reviewer (an administrator of the firm or the
-- matter's responsible member) until it is approved. '' or null clears a code.
create function public.set_time_entry_codes(p_entry_id uuid, p_task_code text, p_activity_code text)
returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_e public.time_entries;
  v_firm uuid;
  v_reviewer boolean;
  v_found boolean;
  v_task text := nullif(upper(btrim(coalesce(p_task_code, ''))), '');
  v_activity text := nullif(upper(btrim(coalesce(p_activity_code, ''))), '');
begin
  perform corvantis_private.require_user();
  select * into v_e from public.time_entries t where t.id = p_entry_id for update;
  v_found := found;
  if v_found then
    select m.firm_id into v_firm from public.firm_memberships m where m.id = v_e.membership_id;
    select exists (
             select 1 from public.firm_memberships m
             join public.membership_roles r on r.membership_id = m.id and r.role = 'firm_admin'
             where m.user_id = auth.uid() and m.status = 'active' and m.firm_id = v_firm)
        or exists (
             select 1 from public.matters x join public.firm_memberships m on m.id = x.responsible_membership_id
             where x.id = v_e.matter_id and m.user_id = auth.uid() and m.status = 'active')
      into v_reviewer;
  end if;
  if not v_found or not (corvantis_private.is_own_active_membership(v_e.membership_id) or v_reviewer) then
    raise exception 'El registro no existe o no es tuyo.';
  end if;
  if not ((v_e.status in ('draft', 'returned') and corvantis_private.is_own_active_membership(v_e.membership_id))
          or (v_reviewer and v_e.status in ('draft', 'submitted', 'returned'))) then
    raise exception 'Los códigos de este registro ya no se pueden cambiar.';
  end if;
  if v_task is not null and not corvantis_private.utbms_code_exists(v_firm, v_task, 'task') then
    raise exception 'El código de tarea «%» no existe.', v_task;
  end if;
  if v_activity is not null and not corvantis_private.utbms_code_exists(v_firm, v_activity, 'activity') then
    raise exception 'El código de actividad «%» no existe.', v_activity;
  end if;
  update public.time_entries set task_code = v_task, activity_code = v_activity, updated_at = now()
   where id = p_entry_id;
end
$$;

-- ---------------------------------------------------------------- invoices

-- "Apellido, Nombre" from a display name: with four words or more the last two are the
-- surnames (the Spanish custom), otherwise the last one.
create function corvantis_private.name_parts(p_name text, out last_name text, out first_name text)
language plpgsql immutable as $$
declare
  v_words text[] := regexp_split_to_array(btrim(coalesce(p_name, '')), '\s+');
  v_n integer := cardinality(v_words);
  v_split integer;
begin
  if btrim(coalesce(p_name, '')) = '' then
    last_name := ''; first_name := '';
    return;
  end if;
  v_split := case when v_n >= 4 then v_n - 2 when v_n >= 2 then v_n - 1 else 0 end;
  last_name := array_to_string(v_words[v_split + 1:v_n], ' ');
  first_name := coalesce(array_to_string(v_words[1:v_split], ' '), '');
end
$$;

-- The lines an invoice of the client's approved, billable entries of the period would hold.
-- Entries sent before billing steps existed carry no billed figure: they bill their worked
-- minutes.
create function corvantis_private.invoice_draft(p_client_id uuid, p_from date, p_to date, p_matter_ids uuid[])
returns table (line_number integer, time_entry_id uuid, matter_id uuid, matter_code text, matter_name text,
               client_matter_id text, membership_id uuid, member_name text, timekeeper_id text,
               last_name text, first_name text, classification text, work_date date, task_code text,
               activity_code text, narrative text, hours numeric, rate numeric, amount numeric, tax numeric)
language sql stable security definer set search_path = public, pg_temp as $$
  with e as (
    select t.id, t.matter_id, t.membership_id, t.work_date, t.task_code, t.activity_code, t.created_at,
           coalesce(t.description, '') as narrative,
           x.code as matter_code, x.name as matter_name, x.client_matter_id,
           corvantis_private.timekeeper_id(m) as timekeeper_id, m.classification,
           coalesce(nullif(btrim(p.display_name), ''), p.email, '') as member_name,
           coalesce(mr.hourly_rate, r.hourly_rate) as rate,
           round(coalesce(t.billed_minutes, t.duration_minutes)::numeric / 60, 4) as hours,
           c.tax_percent
      from public.matters x
      join public.clients c on c.id = x.client_id
      join public.time_entries t on t.matter_id = x.id
      join public.firm_memberships m on m.id = t.membership_id
      join public.member_profiles p on p.id = m.user_id
      left join public.matter_rates mr on mr.matter_id = t.matter_id and mr.membership_id = t.membership_id
      left join public.member_rates r on r.membership_id = t.membership_id and r.currency = c.currency
     where x.client_id = p_client_id
       and (p_matter_ids is null or cardinality(p_matter_ids) = 0 or x.id = any (p_matter_ids))
       and t.status = 'approved' and t.is_billable and t.work_date between p_from and p_to
  )
  select (row_number() over (order by e.matter_code, e.work_date, e.member_name, e.created_at, e.id))::integer,
         e.id, e.matter_id, e.matter_code, e.matter_name, e.client_matter_id, e.membership_id, e.member_name,
         e.timekeeper_id, (corvantis_private.name_parts(e.member_name)).last_name,
         (corvantis_private.name_parts(e.member_name)).first_name, e.classification, e.work_date,
         e.task_code, e.activity_code, e.narrative, e.hours, e.rate,
         round(e.hours * e.rate, 2),
         round(round(e.hours * e.rate, 2) * coalesce(e.tax_percent, 0) / 100, 2)
    from e
$$;

create function public.create_invoice(
  p_client_id uuid,
  p_from date,
  p_to date,
  p_invoice_number text,
  p_invoice_date date,
  p_matter_ids uuid[] default null,
  p_description text default null
) returns uuid
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.require_admin();
  v_c public.clients;
  v_number text := btrim(coalesce(p_invoice_number, ''));
  v_id uuid;
  v_lines integer;
  v_name text;
begin
  select * into v_c from public.clients c where c.id = p_client_id and c.firm_id = v_m.firm_id;
  if not found then
    raise exception 'El cliente no existe en tu firma.';
  end if;
  if p_from is null or p_to is null then
    raise exception 'Elige el periodo de la factura.';
  end if;
  if p_to < p_from then
    raise exception 'El periodo termina antes de empezar.';
  end if;
  if p_invoice_date is null then
    raise exception 'Falta la fecha de la factura.';
  end if;
  if v_number !~ '^[A-Za-z0-9]{1,20}$' then
    raise exception 'El número de factura debe tener de 1 a 20 letras y dígitos, sin espacios ni símbolos.';
  end if;
  if length(p_description) > 1000 then
    raise exception 'La descripción de la factura admite como máximo 1000 caracteres.';
  end if;
  if exists (select 1 from unnest(coalesce(p_matter_ids, '{}')) i
             where not exists (select 1 from public.matters x where x.id = i and x.client_id = p_client_id)) then
    raise exception 'Algún asunto elegido no es de este cliente.';
  end if;
  if exists (select 1 from public.invoices i where i.firm_id = v_m.firm_id and i.number = v_number) then
    raise exception 'El número de factura «%» ya se usó en la firma.', v_number;
  end if;

  -- The entries are held until the invoice commits: none is approved away, edited or
  -- invoiced twice meanwhile.
  perform 1 from public.time_entries t join public.matters x on x.id = t.matter_id
   where x.client_id = p_client_id
     and (p_matter_ids is null or cardinality(p_matter_ids) = 0 or x.id = any (p_matter_ids))
     and t.status = 'approved' and t.is_billable and t.work_date between p_from and p_to
     for update of t;
  select count(*) into v_lines from corvantis_private.invoice_draft(p_client_id, p_from, p_to, p_matter_ids);
  if v_lines = 0 then
    raise exception 'No hay registros aprobados de este cliente en el periodo.';
  end if;
  if v_c.requires_task_codes and exists (
       select 1 from corvantis_private.invoice_draft(p_client_id, p_from, p_to, p_matter_ids) d
        where d.task_code is null) then
    raise exception 'El cliente % exige código de tarea UTBMS.', v_c.legal_name;
  end if;
  select d.member_name into v_name from corvantis_private.invoice_draft(p_client_id, p_from, p_to, p_matter_ids) d
   where d.rate is null order by d.line_number limit 1;
  if found then
    raise exception '% no tiene tarifa en %.', v_name, v_c.currency;
  end if;
  select d.member_name into v_name from corvantis_private.invoice_draft(p_client_id, p_from, p_to, p_matter_ids) d
   where d.classification is null order by d.line_number limit 1;
  if found then
    raise exception '% no tiene categoría de cronometrador.', v_name;
  end if;

  insert into public.invoices
    (firm_id, client_id, number, invoice_date, period_from, period_to, description, currency, tax_percent,
     net_total, tax_total, total, created_by)
  select v_m.firm_id, p_client_id, v_number, p_invoice_date, p_from, p_to, btrim(coalesce(p_description, '')),
         v_c.currency, v_c.tax_percent, sum(d.amount), sum(d.tax), sum(d.amount) + sum(d.tax), v_m.id
    from corvantis_private.invoice_draft(p_client_id, p_from, p_to, p_matter_ids) d
  returning id into v_id;
  insert into public.invoice_lines
    (invoice_id, line_number, time_entry_id, matter_id, matter_code, matter_name, client_matter_id,
     membership_id, timekeeper_id, timekeeper_last_name, timekeeper_first_name, classification, work_date,
     task_code, activity_code, narrative, hours, rate, amount, tax)
  select v_id, d.line_number, d.time_entry_id, d.matter_id, d.matter_code, d.matter_name, d.client_matter_id,
         d.membership_id, d.timekeeper_id, d.last_name, d.first_name, d.classification, d.work_date,
         d.task_code, d.activity_code, d.narrative, d.hours, d.rate, d.amount, d.tax
    from corvantis_private.invoice_draft(p_client_id, p_from, p_to, p_matter_ids) d;
  update public.time_entries t set status = 'invoiced', invoice_id = v_id, updated_at = now()
    from public.invoice_lines l
   where l.invoice_id = v_id and t.id = l.time_entry_id;
  return v_id;
exception
  when unique_violation then
    -- Another invoice may take the number between the check above and the insert.
    raise exception 'El número de factura «%» ya se usó en la firma.', v_number;
end
$$;

-- What create_invoice would bill, for the page to show before it is created: the lines and
-- the totals, with the members who lack a rate or a classification named.
create function public.invoice_preview(p_client_id uuid, p_from date, p_to date, p_matter_ids uuid[] default null)
returns jsonb
language plpgsql stable security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.require_admin();
  v_c public.clients;
begin
  select * into v_c from public.clients c where c.id = p_client_id and c.firm_id = v_m.firm_id;
  if not found then
    raise exception 'El cliente no existe en tu firma.';
  end if;
  if p_from is null or p_to is null then
    raise exception 'Elige el periodo de la factura.';
  end if;
  if p_to < p_from then
    raise exception 'El periodo termina antes de empezar.';
  end if;
  return (
    select jsonb_build_object(
      'moneda', v_c.currency,
      'impuesto_porcentaje', v_c.tax_percent,
      'lineas', coalesce(jsonb_agg(jsonb_build_object(
          'registro', d.time_entry_id, 'asunto', d.matter_id, 'codigo_asunto', d.matter_code,
          'nombre_asunto', d.matter_name, 'miembro', d.membership_id, 'nombre', d.member_name,
          'fecha', d.work_date, 'codigo_tarea', d.task_code, 'codigo_actividad', d.activity_code,
          'descripcion', d.narrative, 'horas', d.hours, 'tarifa', d.rate, 'importe', d.amount,
          'impuesto', d.tax) order by d.line_number), '[]'::jsonb),
      'neto', coalesce(sum(d.amount), 0),
      'impuestos', coalesce(sum(d.tax), 0),
      'total', coalesce(sum(d.amount) + sum(d.tax), 0),
      'sin_tarifa', coalesce(jsonb_agg(distinct d.member_name) filter (where d.rate is null), '[]'::jsonb),
      'sin_categoria', coalesce(jsonb_agg(distinct d.member_name) filter (where d.classification is null), '[]'::jsonb),
      'sin_codigo_tarea', count(*) filter (where d.task_code is null))
    from corvantis_private.invoice_draft(p_client_id, p_from, p_to, p_matter_ids) d);
end
$$;

create function public.void_invoice(p_invoice_id uuid, p_reason text) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.require_admin();
  v_i public.invoices;
begin
  select * into v_i from public.invoices i where i.id = p_invoice_id and i.firm_id = v_m.firm_id for update;
  if not found then
    raise exception 'La factura no existe en tu firma.';
  end if;
  if v_i.status = 'void' then
    raise exception 'La factura ya está anulada.';
  end if;
  if p_reason is null or length(btrim(p_reason)) = 0 then
    raise exception 'Escribe el motivo de la anulación.';
  end if;
  if length(p_reason) > 1000 then
    raise exception 'El motivo de la anulación admite como máximo 1000 caracteres.';
  end if;
  update public.time_entries set status = 'approved', invoice_id = null, updated_at = now()
   where invoice_id = p_invoice_id;
  update public.invoices set status = 'void', void_reason = btrim(p_reason), voided_at = now()
   where id = p_invoice_id;
end
$$;

-- ---------------------------------------------------------------- files

-- A LEDES field: ASCII only (accented letters lose their accents, dashes and quotation
-- marks become their ASCII forms, anything else outside ASCII is left out), no "|", no brackets (a line ends in "[]"), no line breaks, and cut at
-- the field's limit.
create function corvantis_private.ledes_text(p_text text, p_limit integer) returns text
language sql immutable as $$
  select btrim(left(btrim(regexp_replace(regexp_replace(regexp_replace(
           translate(normalize(coalesce(p_text, ''), NFKC),
             'ÁÀÂÄÃÅáàâäãåÉÈÊËéèêëÍÌÎÏíìîïÓÒÔÖÕØóòôöõøÚÙÛÜúùûüÑñÇçÝýÿ|[]‐‑‒–—―−‘’‚“”„«»',
             'AAAAAAaaaaaaEEEEeeeeIIIIiiiiOOOOOOooooooUUUUuuuuNnCcYyy/()-------''''''"""""'),
           '\s+', ' ', 'g'), '[^\x20-\x7E]', '', 'g'), ' {2,}', ' ', 'g')), p_limit))
$$;

create function corvantis_private.ledes_line(p_fields text[]) returns text
language sql immutable as $$
  select array_to_string(array(select coalesce(f, '') from unnest(p_fields) with ordinality u(f, o) order by o), '|')
         || '[]'
$$;

create function corvantis_private.admin_invoice(p_invoice_id uuid) returns public.invoices
language plpgsql stable security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.require_admin();
  v_i public.invoices;
begin
  select * into v_i from public.invoices i where i.id = p_invoice_id and i.firm_id = v_m.firm_id;
  if not found then
    raise exception 'La factura no existe en tu firma.';
  end if;
  return v_i;
end
$$;

create function public.invoice_ledes(p_invoice_id uuid, p_format text) returns text
language plpgsql stable security definer set search_path = public, pg_temp as $$
declare
  v_i public.invoices := corvantis_private.admin_invoice(p_invoice_id);
  v_f public.firms;
  v_c public.clients;
  v_bi boolean;
  v_header text[] := array[
    'INVOICE_DATE', 'INVOICE_NUMBER', 'CLIENT_ID', 'LAW_FIRM_MATTER_ID', 'INVOICE_TOTAL',
    'BILLING_START_DATE', 'BILLING_END_DATE', 'INVOICE_DESCRIPTION', 'LINE_ITEM_NUMBER',
    'EXP/FEE/INV_ADJ_TYPE', 'LINE_ITEM_NUMBER_OF_UNITS', 'LINE_ITEM_ADJUSTMENT_AMOUNT', 'LINE_ITEM_TOTAL',
    'LINE_ITEM_DATE', 'LINE_ITEM_TASK_CODE', 'LINE_ITEM_EXPENSE_CODE', 'LINE_ITEM_ACTIVITY_CODE',
    'TIMEKEEPER_ID', 'LINE_ITEM_DESCRIPTION', 'LAW_FIRM_ID', 'LINE_ITEM_UNIT_COST', 'TIMEKEEPER_NAME',
    'TIMEKEEPER_CLASSIFICATION', 'CLIENT_MATTER_ID'];
  v_bi_header text[] := array[
    'PO_NUMBER', 'CLIENT_TAX_ID', 'MATTER_NAME', 'INVOICE_TAX_TOTAL', 'INVOICE_NET_TOTAL',
    'INVOICE_CURRENCY', 'TIMEKEEPER_LAST_NAME', 'TIMEKEEPER_FIRST_NAME', 'ACCOUNT_TYPE', 'LAW_FIRM_NAME',
    'LAW_FIRM_ADDRESS_1', 'LAW_FIRM_ADDRESS_2', 'LAW_FIRM_CITY', 'LAW_FIRM_STATEorREGION',
    'LAW_FIRM_POSTCODE', 'LAW_FIRM_COUNTRY', 'CLIENT_NAME', 'CLIENT_ADDRESS_1', 'CLIENT_ADDRESS_2',
    'CLIENT_CITY', 'CLIENT_STATEorREGION', 'CLIENT_POSTCODE', 'CLIENT_COUNTRY', 'LINE_ITEM_TAX_RATE',
    'LINE_ITEM_TAX_TOTAL', 'LINE_ITEM_TAX_TYPE', 'INVOICE_REPORTED_TAX_TOTAL', 'INVOICE_TAX_CURRENCY'];
  v_out text;
begin
  if p_format is null or p_format not in ('1998B', '98BI') then
    raise exception 'El formato LEDES debe ser 1998B o 98BI.';
  end if;
  v_bi := p_format = '98BI';
  if v_i.status = 'void' then
    raise exception 'La factura está anulada.';
  end if;
  select * into v_f from public.firms where id = v_i.firm_id;
  select * into v_c from public.clients where id = v_i.client_id;
  if corvantis_private.ledes_text(v_f.tax_id, 20) = '' then
    raise exception 'La firma no tiene identificación tributaria (NIT); LEDES la exige.';
  end if;
  if v_bi and corvantis_private.ledes_text(v_c.tax_id, 20) = '' then
    raise exception 'El cliente no tiene identificación tributaria; LEDES 98BI la exige.';
  end if;

  select (case when v_bi then 'LEDES98BI V2[]' else 'LEDES1998B[]' end) || E'\n'
         || corvantis_private.ledes_line(v_header || case when v_bi then v_bi_header else '{}' end) || E'\n'
         || string_agg(corvantis_private.ledes_line(
              array[
                to_char(v_i.invoice_date, 'YYYYMMDD'),
                v_i.number,
                corvantis_private.ledes_text(corvantis_private.ledes_client_id(v_c), 20),
                corvantis_private.ledes_text(l.matter_code, 20),
                (case when v_bi then v_i.total else v_i.net_total end)::text,
                to_char(v_i.period_from, 'YYYYMMDD'),
                to_char(v_i.period_to, 'YYYYMMDD'),
                corvantis_private.ledes_text(v_i.description, 1000),
                l.line_number::text,
                'F',
                l.hours::numeric(14, 4)::text,
                '0.00',
                (case when v_bi then l.amount + l.tax else l.amount end)::text,
                to_char(l.work_date, 'YYYYMMDD'),
                l.task_code,
                '',
                l.activity_code,
                corvantis_private.ledes_text(l.timekeeper_id, 20),
                corvantis_private.ledes_text(l.narrative, 1000),
                corvantis_private.ledes_text(v_f.tax_id, 20),
                l.rate::numeric(14, 2)::text,
                corvantis_private.ledes_text(
                  l.timekeeper_last_name || case when l.timekeeper_first_name = '' then ''
                                                  else ', ' || l.timekeeper_first_name end, 30),
                l.classification,
                corvantis_private.ledes_text(l.client_matter_id, 20)
              ] || case when not v_bi then '{}'::text[] else array[
                '',
                corvantis_private.ledes_text(v_c.tax_id, 20),
                corvantis_private.ledes_text(l.matter_name, 255),
                v_i.tax_total::text,
                v_i.net_total::text,
                v_i.currency,
                corvantis_private.ledes_text(l.timekeeper_last_name, 30),
                corvantis_private.ledes_text(l.timekeeper_first_name, 30),
                'O',
                corvantis_private.ledes_text(coalesce(v_f.legal_name, v_f.name), 255),
                corvantis_private.ledes_text(v_f.address_1, 255),
                corvantis_private.ledes_text(v_f.address_2, 255),
                corvantis_private.ledes_text(v_f.city, 100),
                corvantis_private.ledes_text(v_f.region, 100),
                corvantis_private.ledes_text(v_f.postcode, 20),
                v_f.country,
                corvantis_private.ledes_text(v_c.legal_name, 255),
                corvantis_private.ledes_text(v_c.address_1, 255),
                corvantis_private.ledes_text(v_c.address_2, 255),
                corvantis_private.ledes_text(v_c.city, 100),
                corvantis_private.ledes_text(v_c.region, 100),
                corvantis_private.ledes_text(v_c.postcode, 20),
                v_c.country,
                (coalesce(v_i.tax_percent, 0) / 100)::numeric(6, 4)::text,
                l.tax::text,
                case when v_i.tax_percent is null then '' else 'IVA' end,
                v_i.tax_total::text,
                v_i.currency
              ] end), E'\n' order by l.line_number) || E'\n'
    into v_out
    from public.invoice_lines l
   where l.invoice_id = v_i.id;
  return v_out;
end
$$;

-- A CSV cell: quoted when it holds a separator, a quote or a line break; text that a
-- spreadsheet would take for a formula starts with an apostrophe.
create function corvantis_private.csv_cell(p_text text) returns text
language sql immutable as $$
  select case when v ~ '[;"\r\n]' then '"' || replace(v, '"', '""') || '"' else v end
    from (select case when coalesce(p_text, '') ~ '^[=+@\t\r-]' then '''' || p_text
                      else coalesce(p_text, '') end as v) s
$$;

create function corvantis_private.csv_number(p_value numeric) returns text
language sql immutable as $$
  select replace(p_value::text, '.', ',')
$$;

create function public.invoice_csv(p_invoice_id uuid) returns text
language plpgsql stable security definer set search_path = public, pg_temp as $$
declare
  v_i public.invoices := corvantis_private.admin_invoice(p_invoice_id);
  v_out text;
begin
  select chr(65279)
         || 'Factura;Fecha de factura;Línea;Asunto;Referencia del cliente;Fecha;Cronometrador;Categoría;'
         || 'Código de tarea;Código de actividad;Descripción;Horas;Tarifa;Importe;Impuesto;Total;Moneda'
         || E'\r\n'
         || coalesce(string_agg(concat_ws(';',
              corvantis_private.csv_cell(v_i.number),
              to_char(v_i.invoice_date, 'DD/MM/YYYY'),
              l.line_number::text,
              corvantis_private.csv_cell(l.matter_code),
              corvantis_private.csv_cell(l.client_matter_id),
              to_char(l.work_date, 'DD/MM/YYYY'),
              corvantis_private.csv_cell(l.timekeeper_last_name
                || case when l.timekeeper_first_name = '' then '' else ', ' || l.timekeeper_first_name end),
              l.classification,
              coalesce(l.task_code, ''),
              coalesce(l.activity_code, ''),
              corvantis_private.csv_cell(l.narrative),
              corvantis_private.csv_number(l.hours),
              corvantis_private.csv_number(l.rate),
              corvantis_private.csv_number(l.amount),
              corvantis_private.csv_number(l.tax),
              corvantis_private.csv_number(l.amount + l.tax),
              v_i.currency) || E'\r\n', '' order by l.line_number), '')
    into v_out
    from public.invoice_lines l
   where l.invoice_id = v_i.id;
  return v_out;
end
$$;

-- ---------------------------------------------------------------- rights

revoke all on function
  corvantis_private.admin_firm_ids(), corvantis_private.utbms_code_exists(uuid, text, text),
  corvantis_private.check_entry_codes(), corvantis_private.invoice_unchanged(),
  corvantis_private.kept_text(text, text),
  corvantis_private.require_address(text, text, text, text, text, text),
  corvantis_private.require_tax_id(text),
  corvantis_private.save_client_record(uuid, text, text, text, text, text[]),
  corvantis_private.save_matter_record(uuid, uuid, text, text, text, text, uuid, text[], integer),
  corvantis_private.timekeeper_id(public.firm_memberships),
  corvantis_private.ledes_client_id(public.clients),
  corvantis_private.require_firm_membership(uuid, uuid),
  corvantis_private.name_parts(text),
  corvantis_private.invoice_draft(uuid, date, date, uuid[]),
  corvantis_private.ledes_text(text, integer), corvantis_private.ledes_line(text[]),
  corvantis_private.admin_invoice(uuid),
  corvantis_private.csv_cell(text), corvantis_private.csv_number(numeric)
from public, anon, authenticated;
-- The row rules call this one as the signed-in user.
grant execute on function corvantis_private.admin_firm_ids() to authenticated;

revoke all on function
  public.save_firm_settings(integer, text, text, text, text, text, text, text, text),
  public.save_client(uuid, text, text, text, text, text[], text, text, text, text, text, text, text, text,
                     boolean, numeric),
  public.save_matter(uuid, uuid, text, text, text, text, uuid, text[], integer, text),
  public.save_timekeeper(uuid, text, text),
  public.save_rate(uuid, text, numeric, uuid),
  public.set_time_entry_codes(uuid, text, text),
  public.create_invoice(uuid, date, date, text, date, uuid[], text),
  public.void_invoice(uuid, text),
  public.invoice_ledes(uuid, text),
  public.invoice_preview(uuid, date, date, uuid[]),
  public.save_utbms_code(text, text, text, text, text),
  public.invoice_csv(uuid)
from public, anon, authenticated;
grant execute on function
  public.save_firm_settings(integer, text, text, text, text, text, text, text, text),
  public.save_client(uuid, text, text, text, text, text[], text, text, text, text, text, text, text, text,
                     boolean, numeric),
  public.save_matter(uuid, uuid, text, text, text, text, uuid, text[], integer, text),
  public.save_timekeeper(uuid, text, text),
  public.save_rate(uuid, text, numeric, uuid),
  public.set_time_entry_codes(uuid, text, text),
  public.create_invoice(uuid, date, date, text, date, uuid[], text),
  public.void_invoice(uuid, text),
  public.invoice_ledes(uuid, text),
  public.invoice_preview(uuid, date, date, uuid[]),
  public.save_utbms_code(text, text, text, text, text),
  public.invoice_csv(uuid)
to authenticated;
